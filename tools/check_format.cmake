cmake_minimum_required(VERSION 3.25)
# Fails when a source of the library, the host-side streams, the tools, the
# tests, the benchmarks or the guide's examples differs from what clang-format
# makes of it. Run as
# `cmake -DROOT=<source dir> -DCLANG_FORMAT=<path> -P check_format.cmake`.
if(NOT ROOT OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "pass -DROOT=<source dir> -DCLANG_FORMAT=<clang-format>")
endif()
file(GLOB_RECURSE files "${ROOT}/SourceCode/*.h" "${ROOT}/SourceCode/*.cpp"
     "${ROOT}/streams/*.h" "${ROOT}/streams/*.cpp"
     "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp"
     "${ROOT}/tests/*.h" "${ROOT}/tests/*.cpp"
     "${ROOT}/bench/*.h" "${ROOT}/bench/*.cpp"
     "${ROOT}/docs/guide/examples/*.cpp")
list(SORT files)
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
                WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result ERROR_VARIABLE report)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format would change these sources (run clang-format -i on them):\n${report}")
endif()
list(LENGTH files count)
message(STATUS "${count} sources are clang-format clean")
