# The package's identity, defined once for every binary's version resource and
# for the installer:
#
#   PROJECT_VERSION  major.minor.patch, from project() of the top CMakeLists.txt
#   KQ_MODEL_NAME    the model, read from asio-driver/driver/ModelName.h (the
#                    driver's code uses it from there)
#   KQ_PRODUCT_NAME  "<model> Driver"
#   KQ_COMPANY_NAME  the maker (cache); the copyright line must name it
#   KQ_COPYRIGHT     the copyright line, read from the settings program's English
#                    string table (IDS_PROP_COPYR), which its dialog shows
#
# Target kq_product_version (INTERFACE): its include folders
# (KQ_PRODUCT_INCLUDE_DIRS) hold ProductVersion.h (generated from
# cmake/ProductVersion.h.in: the same values as C string macros) and
# VersionBlock.rc (the version block); a binary links it and its .rc includes
# VersionBlock.rc (KQ_VERSION_BLOCK_FILES: for the .rc's OBJECT_DEPENDS).

set(kq_model_header ${PROJECT_SOURCE_DIR}/asio-driver/driver/ModelName.h)
set(kq_english_strings ${PROJECT_SOURCE_DIR}/settings-program/resources/strings/English.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kq_model_header} ${kq_english_strings})

file(STRINGS ${kq_model_header} kq_model_line
     REGEX "^#define KQ_ASIO_MODEL_NAME \"[^\"]+\"$")
if(NOT kq_model_line MATCHES "\"([^\"]+)\"")
  message(FATAL_ERROR "asio-driver/driver/ModelName.h: no #define KQ_ASIO_MODEL_NAME \"...\" line")
endif()
set(KQ_MODEL_NAME "${CMAKE_MATCH_1}")
set(KQ_PRODUCT_NAME "${KQ_MODEL_NAME} Driver")
set(KQ_COMPANY_NAME "Kelquist Instruments" CACHE STRING "The maker, in the version resources and the installer")
file(STRINGS ${kq_english_strings} kq_copyright_line REGEX "^IDS_PROP_COPYR\t")
string(REGEX REPLACE "^IDS_PROP_COPYR\t" "" KQ_COPYRIGHT "${kq_copyright_line}")
string(FIND "${KQ_COPYRIGHT}" "${KQ_COMPANY_NAME}" kq_company_at)
if(kq_company_at EQUAL -1)
  message(FATAL_ERROR "The copyright line \"${KQ_COPYRIGHT}\" (IDS_PROP_COPYR of "
                      "settings-program/resources/strings/English.txt) does not name KQ_COMPANY_NAME \"${KQ_COMPANY_NAME}\"")
endif()

# The resource compiler takes these texts inside quotes, without escapes.
foreach(kq_text KQ_PRODUCT_NAME KQ_COMPANY_NAME KQ_COPYRIGHT)
  if(NOT ${kq_text} MATCHES "^[ -~]+$" OR ${kq_text} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${kq_text} \"${${kq_text}}\": printable ASCII without quotes or backslashes, please")
  endif()
endforeach()

set(kq_product_generated ${PROJECT_BINARY_DIR}/generated/product)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProductVersion.h.in ${kq_product_generated}/ProductVersion.h @ONLY)
set(KQ_PRODUCT_INCLUDE_DIRS ${kq_product_generated} ${CMAKE_CURRENT_LIST_DIR}/resources)
# What a resource script that includes VersionBlock.rc depends on.
set(KQ_VERSION_BLOCK_FILES ${kq_product_generated}/ProductVersion.h ${CMAKE_CURRENT_LIST_DIR}/resources/VersionBlock.rc)
add_library(kq_product_version INTERFACE)
target_include_directories(kq_product_version INTERFACE ${KQ_PRODUCT_INCLUDE_DIRS})
