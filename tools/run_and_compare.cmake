cmake_minimum_required(VERSION 3.25)
# Runs a program and fails unless it exits with status 0, writes nothing to
# stderr, and its standard output equals a file of expected output (EXPECTED)
# or matches a regular expression (MATCH). Run as
# `cmake -DPROGRAM=<exe> (-DEXPECTED=<file> | -DMATCH=<regex>) [-DARGS=a;b] -P run_and_compare.cmake`.
if(NOT PROGRAM OR (NOT EXPECTED AND NOT MATCH))
  message(FATAL_ERROR "pass -DPROGRAM=<exe> and -DEXPECTED=<file> or -DMATCH=<regex>")
endif()
execute_process(COMMAND "${PROGRAM}" ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}\nstdout:\n${output}\nstderr:\n${errors}")
endif()
# Carriage returns are compared away: execute_process does not hand them over
# reliably, and listings of the library end their lines in "\n\r".
string(REPLACE "\r" "" output "${output}")
if(EXPECTED)
  file(READ "${EXPECTED}" expected)
  string(REPLACE "\r" "" expected "${expected}")
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM}: the output differs from ${EXPECTED}\n"
                        "--- got:\n${output}--- expected:\n${expected}")
  endif()
else()
  string(REGEX MATCH "${MATCH}" found "${output}")
  if(NOT found)
    message(FATAL_ERROR "${PROGRAM}: the output does not match\n${MATCH}\n--- got:\n${output}")
  endif()
endif()
if(errors)
  message(FATAL_ERROR "${PROGRAM} wrote to stderr:\n${errors}")
endif()
