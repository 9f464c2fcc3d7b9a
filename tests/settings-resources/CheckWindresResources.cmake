# Compiles the settings program's resources with the mingw-w64 resource
# compiler, turns the result back into resource script, and checks what the
# program relies on: the eight string tables with their resource languages,
# texts outside ASCII decoded right, both dialog templates with their styles,
# icon 128 in three sizes, the manifest and the version block.
#
#   cmake -DWINDRES=... -DRC_FILE=... -DINCLUDE_DIRS=a,b,c -DWORK_DIR=... -P CheckWindresResources.cmake

foreach(var WINDRES RC_FILE INCLUDE_DIRS WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPLACE "," ";" include_dirs "${INCLUDE_DIRS}")
set(include_args "")
foreach(dir IN LISTS include_dirs)
  list(APPEND include_args "-I${dir}")
endforeach()

execute_process(
  COMMAND "${WINDRES}" ${include_args} -i "${RC_FILE}" -O res -o "${WORK_DIR}/Kqsetup.res"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windres could not compile ${RC_FILE}:\n${errors}")
endif()
execute_process(
  COMMAND "${WINDRES}" -i "${WORK_DIR}/Kqsetup.res" -O rc -o "${WORK_DIR}/Kqsetup.dump.rc"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windres could not read back ${WORK_DIR}/Kqsetup.res:\n${errors}")
endif()
file(READ "${WORK_DIR}/Kqsetup.dump.rc" dump)

set(failures "")
function(expect_count text count what)
  string(FIND "${dump}" "${text}" at)
  set(found 0)
  set(rest "${dump}")
  while(NOT at EQUAL -1)
    math(EXPR found "${found} + 1")
    string(LENGTH "${text}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(FIND "${rest}" "${text}" at)
  endwhile()
  if(NOT found EQUAL ${count})
    string(APPEND failures "  ${what}: expected ${count} times, found ${found}: ${text}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# One string table per language: English (United States), Japanese (Japan) and
# the neutral sublanguage of the other six. The resource compiler writes one
# block of sixteen ids at a time, so each language appears once per block.
foreach(language "7, 0" "10, 0" "12, 0" "16, 0" "19, 0" "22, 0" "9, 1" "17, 1")
  string(FIND "${dump}" "LANGUAGE ${language}\n\nSTRINGTABLE" at)
  if(at EQUAL -1)
    string(APPEND failures "  no string table in LANGUAGE ${language}\n")
  endif()
endforeach()

# Texts outside ASCII, as the resource compiler prints UTF-16 and Latin-1.
expect_count("33117, L\"README\\x3092\\x8868\\x793a\"" 1 "Japanese README button")
expect_count("33088, L\"__MODEL__ \\x30c9\\x30e9\\x30a4\\x30d0\\x30fc\\x8a2d\\x5b9a\"" 1 "Japanese caption")
expect_count("33100, L\"Um Einstellungen vorzunehmen, schlie\\337en Sie das Ger\\344t an und f\\374hren das Programm erneut aus.\"" 1 "German no-device text")
expect_count("33117, L\"Mostrar \"\"L\\351ame\"\"\"" 1 "Spanish README button")
expect_count("33088, \"__MODEL__ Treibereinstellungen\"" 1 "German caption")
expect_count("33095, \"Readme\\\\Readme_EN.htm\"" 1 "English README name")
expect_count("33127, \"ASIO Buffer Size: %4d samples\"" 1 "English buffer size format")
expect_count("57344, \" \"" 8 "application title")

# The dialog templates: WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT |
# DS_FIXEDSYS (no system menu); the main dialog with WS_EX_APPWINDOW.
expect_count("102 DIALOGEX MOVEABLE PURE DISCARDABLE 0, 0, 208, 262\nSTYLE 0x80c000c8\nEXSTYLE 0x40000\nCAPTION \"__MODEL__ Driver Settings\"\nFONT 8, \"MS Shell Dlg\", 400, 0, 1\n" 1 "main dialog")
expect_count("136 DIALOGEX MOVEABLE PURE DISCARDABLE 0, 0, 196, 57\nSTYLE 0x80c000c8\nCAPTION \"__MODEL__ Driver Settings\"\nFONT 8, \"MS Shell Dlg\", 400, 0, 1\n" 1 "no-device dialog")
# The level slider: horizontal, ticks below, no automatic ticks, tab stop.
expect_count("CONTROL \"\", 1013, \"MSCTLS_TRACKBAR32\", 0x50010000, 44, 20, 118, 21" 1 "level slider")
expect_count("1043, 12, 6, 174, 24, 0x50020000" 1 "no-device text control")

expect_count("128 14 /* RT_GROUP_ICON */" 1 "icon 128")
expect_count("/* Has 3 elements.  */" 1 "icon sizes")
expect_count("1 24 /* RT_MANIFEST */" 1 "manifest")
expect_count("VALUE \"FileDescription\", \"KQ-51 53 Driver Settings\"" 1 "version block")
expect_count("VALUE \"ProductName\", \"KQ-51 53 Driver\"" 1 "version block")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The compiled resources (${WORK_DIR}/Kqsetup.dump.rc) are not as expected:\n${failures}")
endif()
message(STATUS "The compiled resources are as expected")
