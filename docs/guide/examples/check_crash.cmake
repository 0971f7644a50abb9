cmake_minimum_required(VERSION 3.25)
# Runs the diagnostics program with "crash" in DIR and fails unless it died of
# its fault and the crash reporter left a text report that names the fault and
# the faulting line, and a minidump. Run as
# `cmake -DPROGRAM=<exe> -DDIR=<dir> -P check_crash.cmake`.
if(NOT PROGRAM OR NOT DIR)
  message(FATAL_ERROR "pass -DPROGRAM=<exe> -DDIR=<dir>")
endif()
file(REMOVE "${DIR}/Crash.log" "${DIR}/callstack.dmp")
execute_process(COMMAND "${PROGRAM}" "${DIR}" crash WORKING_DIRECTORY "${DIR}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} did not crash")
endif()
foreach(file Crash.log callstack.dmp)
  if(NOT EXISTS "${DIR}/${file}")
    message(FATAL_ERROR "the crash (${status}) left no ${file} in ${DIR}")
  endif()
endforeach()
file(READ "${DIR}/Crash.log" report)
foreach(expected "Exception code: C0000005 ACCESS_VIOLATION" "Call stack:"
                 "diagnostics.cpp line " "Local Variables And Parameters")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Crash.log lacks \"${expected}\":\n${report}")
  endif()
endforeach()
file(READ "${DIR}/callstack.dmp" signature LIMIT 4 HEX)
if(NOT signature STREQUAL "4d444d50")  # "MDMP"
  message(FATAL_ERROR "callstack.dmp does not begin with the minidump signature")
endif()
