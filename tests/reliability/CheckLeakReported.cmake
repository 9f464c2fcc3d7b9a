# Runs PROGRAM, which leaks one block on purpose; passes when LeakSanitizer
# reported the leak and made the program fail.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "a program that leaks exited with 0: LeakSanitizer is not checking\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "LeakSanitizer: detected memory leaks")
  message(FATAL_ERROR "no LeakSanitizer report (exit status ${status}):\n${out}${err}")
endif()
message(STATUS "LeakSanitizer reported the leak and failed the program (exit status ${status})")
