# Writes the settings program's string table, in every language, from the text
# files in strings/ (run with cmake -P at build time).
#
# Input variables:
#   KQ_STRINGS_DIR  folder of the <Language>.txt files
#   KQ_LANGUAGES    comma-separated languages, English first
#   KQ_ID_HEADERS   comma-separated headers whose IDS_ defines list every id
#   KQ_OUT_DIR      where the results go
#   KQ_MODEL_NAME   the model name, for the product name of the version block
#   KQ_VERSION      the program version, two to four numbers with dots
#   KQ_MANIFEST_IN  the application manifest with @KQ_MANIFEST_VERSION@ and
#                   @KQ_MANIFEST_DESCRIPTION@ to fill in
#
# Results in KQ_OUT_DIR:
#   Strings<Language>.rc   one STRINGTABLE per language (UTF-8, code page 65001)
#   StringTables.rc        includes all of them
#   TemplateTexts.rh       the English texts as KQ_TEXT_<IDS name> string macros
#                          for the dialog templates
#   Product.rh             product name for the version block
#   Kqsetup.manifest       the application manifest
#   BuiltInStringData.cpp  the same tables compiled into the program
#
# A text file holds one text a line: the IDS_ name, a tab, the text. Lines that
# are empty or begin with # are skipped; "@language<TAB>Name<TAB>LANG_x<TAB>SUBLANG_y"
# names the language and its resource language. Escapes in a text: \n a line
# break, \\ a backslash, \s a blank. The build stops on any text it cannot take:
# an unknown or repeated id, a missing id, a bad escape, a raw tab, a blank at
# either end, or a placeholder count (__MODEL__, __VERSION__, %) that differs
# from English.

cmake_minimum_required(VERSION 3.25)

foreach(var KQ_STRINGS_DIR KQ_LANGUAGES KQ_ID_HEADERS KQ_OUT_DIR KQ_MODEL_NAME KQ_VERSION KQ_MANIFEST_IN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "GenerateStrings.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" languages "${KQ_LANGUAGES}")
string(REPLACE "," ";" id_headers "${KQ_ID_HEADERS}")
list(GET languages 0 reference_language)
if(NOT reference_language STREQUAL "English")
  message(FATAL_ERROR "GenerateStrings.cmake: English must come first, it is the fallback table")
endif()

# --- The ids ---------------------------------------------------------------
set(all_ids "")
foreach(header IN LISTS id_headers)
  file(STRINGS "${header}" defines REGEX "^#define[ \t]+IDS_[A-Za-z0-9_]+[ \t]+[0-9]+")
  foreach(define IN LISTS defines)
    string(REGEX REPLACE "^#define[ \t]+(IDS_[A-Za-z0-9_]+)[ \t]+([0-9]+).*$" "\\1" name "${define}")
    string(REGEX REPLACE "^#define[ \t]+(IDS_[A-Za-z0-9_]+)[ \t]+([0-9]+).*$" "\\2" number "${define}")
    if(DEFINED id_number_${name})
      if(NOT id_number_${name} EQUAL number)
        message(FATAL_ERROR "${header}: ${name} is ${number} here but ${id_number_${name}} before")
      endif()
      continue()  # a pending define that the main header now carries
    endif()
    if(DEFINED id_name_${number})
      message(FATAL_ERROR "${header}: ${name} and ${id_name_${number}} share the number ${number}")
    endif()
    set(id_number_${name} ${number})
    set(id_name_${number} ${name})
    list(APPEND all_ids ${name})
  endforeach()
endforeach()
if(all_ids STREQUAL "")
  message(FATAL_ERROR "GenerateStrings.cmake: no IDS_ defines found in ${KQ_ID_HEADERS}")
endif()

# --- Reading the text files ------------------------------------------------
string(ASCII 1 backslash_mark)

function(kq_count_matches pattern text out)
  string(REGEX MATCHALL "${pattern}" matches "${text}")
  list(LENGTH matches count)
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# Sets, in the caller, rc_text and cpp_text: the text as a string literal body
# for the resource compiler and for C++.
function(kq_convert_text where raw)
  string(REPLACE "\\\\" "${backslash_mark}" text "${raw}")
  if(text MATCHES "\\\\[^ns]" OR text MATCHES "\\\\$")
    message(FATAL_ERROR "${where}: only \\n, \\\\ and \\s may follow a backslash")
  endif()
  string(REPLACE "\\s" " " text "${text}")
  string(REPLACE "\"" "\"\"" rc "${text}")
  string(REPLACE "${backslash_mark}" "\\\\" rc "${rc}")
  string(REPLACE "\"" "\\\"" cpp "${text}")
  string(REPLACE "${backslash_mark}" "\\\\" cpp "${cpp}")
  set(rc_text "${rc}" PARENT_SCOPE)
  set(cpp_text "${cpp}" PARENT_SCOPE)
endfunction()

foreach(language IN LISTS languages)
  set(file "${KQ_STRINGS_DIR}/${language}.txt")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "GenerateStrings.cmake: ${file} is missing")
  endif()
  file(READ "${file}" content)
  string(SUBSTRING "${content}" 0 3 start)
  string(HEX "${start}" start)
  if(start STREQUAL "efbbbf")
    message(FATAL_ERROR "${file}: byte order mark; save the file as UTF-8 without one")
  endif()
  string(REPLACE "\r\n" "\n" content "${content}")
  set(line_number 0)
  set(rc_language_${language} "")
  while(NOT content STREQUAL "")
    string(FIND "${content}" "\n" end)
    if(end EQUAL -1)
      set(line "${content}")
      set(content "")
    else()
      string(SUBSTRING "${content}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${content}" ${next} -1 content)
    endif()
    math(EXPR line_number "${line_number} + 1")
    set(where "${file}:${line_number}")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES "^@language\t([A-Za-z]+)\t(LANG_[A-Z]+)\t(SUBLANG_[A-Z_]+)$")
      if(NOT CMAKE_MATCH_1 STREQUAL language)
        message(FATAL_ERROR "${where}: the file of ${language} names the language ${CMAKE_MATCH_1}")
      endif()
      set(rc_language_${language} "${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}")
      continue()
    endif()
    string(FIND "${line}" "\t" tab)
    if(tab EQUAL -1)
      message(FATAL_ERROR "${where}: expected an IDS_ name, a tab and the text")
    endif()
    string(SUBSTRING "${line}" 0 ${tab} name)
    math(EXPR text_start "${tab} + 1")
    string(SUBSTRING "${line}" ${text_start} -1 raw)
    if(NOT DEFINED id_number_${name})
      message(FATAL_ERROR "${where}: ${name} is not an id of ${KQ_ID_HEADERS}")
    endif()
    if(DEFINED raw_${language}_${name})
      message(FATAL_ERROR "${where}: ${name} appears twice")
    endif()
    if(raw STREQUAL "")
      message(FATAL_ERROR "${where}: ${name} has no text")
    endif()
    if(raw MATCHES "\t")
      message(FATAL_ERROR "${where}: a tab inside the text of ${name}")
    endif()
    if(raw MATCHES "^ " OR raw MATCHES " $")
      message(FATAL_ERROR "${where}: the text of ${name} begins or ends with a blank; write \\s")
    endif()
    kq_convert_text("${where}" "${raw}")
    set(raw_${language}_${name} "${raw}")
    set(rc_${language}_${name} "${rc_text}")
    set(cpp_${language}_${name} "${cpp_text}")
  endwhile()
  if(rc_language_${language} STREQUAL "")
    message(FATAL_ERROR "${file}: no @language line")
  endif()
  foreach(name IN LISTS all_ids)
    if(NOT DEFINED raw_${language}_${name})
      message(FATAL_ERROR "${file}: ${name} is missing")
    endif()
  endforeach()
endforeach()

# Every language keeps the placeholders and printf conversions of English.
foreach(language IN LISTS languages)
  foreach(name IN LISTS all_ids)
    foreach(mark "__MODEL__" "__VERSION__" "%")
      kq_count_matches("${mark}" "${raw_English_${name}}" expected)
      kq_count_matches("${mark}" "${raw_${language}_${name}}" found)
      if(NOT expected EQUAL found)
        message(FATAL_ERROR "${language}.txt: ${name} has ${found} times \"${mark}\", English ${expected}")
      endif()
    endforeach()
  endforeach()
endforeach()

# --- Writing ---------------------------------------------------------------
set(banner "Generated by settings-program/resources/GenerateStrings.cmake from strings/*.txt; edit those")
set(id_includes "")
foreach(header IN LISTS id_headers)
  get_filename_component(header_name "${header}" NAME)
  string(APPEND id_includes "#include \"${header_name}\"\n")
endforeach()

file(MAKE_DIRECTORY "${KQ_OUT_DIR}")
set(all_tables "// ${banner}.\n")
foreach(language IN LISTS languages)
  set(rc "// ${banner}.\n#pragma code_page(65001)\n#include <winresrc.h>\n${id_includes}\n")
  string(APPEND rc "LANGUAGE ${rc_language_${language}}\n\nSTRINGTABLE\nBEGIN\n")
  foreach(name IN LISTS all_ids)
    string(APPEND rc "    ${name} \"${rc_${language}_${name}}\"\n")
  endforeach()
  string(APPEND rc "END\n")
  file(WRITE "${KQ_OUT_DIR}/Strings${language}.rc" "${rc}")
  string(APPEND all_tables "#include \"Strings${language}.rc\"\n")
endforeach()
file(WRITE "${KQ_OUT_DIR}/StringTables.rc" "${all_tables}")

set(rh "// ${banner}.\n// The English texts as resource-compiler string literals, for dialog templates.\n#pragma once\n\n")
foreach(name IN LISTS all_ids)
  string(APPEND rh "#define KQ_TEXT_${name} \"${rc_English_${name}}\"\n")
endforeach()
file(WRITE "${KQ_OUT_DIR}/TemplateTexts.rh" "${rh}")

string(REPLACE "." ";" version_parts "${KQ_VERSION}")
list(LENGTH version_parts version_count)
if(version_count LESS 2 OR version_count GREATER 4)
  message(FATAL_ERROR "GenerateStrings.cmake: KQ_VERSION \"${KQ_VERSION}\" needs two to four numbers")
endif()
while(version_count LESS 4)
  list(APPEND version_parts 0)
  math(EXPR version_count "${version_count} + 1")
endwhile()
list(JOIN version_parts "." version_dots)
string(REPLACE "__MODEL__" "${KQ_MODEL_NAME}" product_name "${rc_English_IDS_STR_TITLE}")
file(WRITE "${KQ_OUT_DIR}/Product.rh"
  "// ${banner}.\n#pragma once\n\n"
  "#define KQ_PRODUCT_NAME \"${product_name}\"\n")
set(KQ_MANIFEST_VERSION "${version_dots}")
set(KQ_MANIFEST_DESCRIPTION "${product_name}")
configure_file("${KQ_MANIFEST_IN}" "${KQ_OUT_DIR}/Kqsetup.manifest" @ONLY)

set(cpp "// ${banner}.\n")
string(APPEND cpp "#include \"settings-program/resources/BuiltInStringData.h\"\n\n")
foreach(header IN LISTS id_headers)
  get_filename_component(header_name "${header}" NAME)
  string(APPEND cpp "#include \"settings-program/resources/${header_name}\"\n")
endforeach()
string(APPEND cpp "\nnamespace kq::settings::builtin {\n\nnamespace {\n")
foreach(language IN LISTS languages)
  string(APPEND cpp "\nconst StringEntry k${language}[] = {\n")
  foreach(name IN LISTS all_ids)
    string(APPEND cpp "    {${name}, u8\"${cpp_${language}_${name}}\"},\n")
  endforeach()
  string(APPEND cpp "};\n")
endforeach()
string(APPEND cpp "\n}  // namespace\n\nconst LanguageStrings kLanguageStrings[] = {\n")
foreach(language IN LISTS languages)
  string(APPEND cpp "    {Language::${language}, k${language}, sizeof(k${language}) / sizeof(k${language}[0])},\n")
endforeach()
list(LENGTH languages language_count)
string(APPEND cpp "};\n\nconst std::size_t kLanguageStringsCount = ${language_count};\n\n}  // namespace kq::settings::builtin\n")
file(WRITE "${KQ_OUT_DIR}/BuiltInStringData.cpp" "${cpp}")
