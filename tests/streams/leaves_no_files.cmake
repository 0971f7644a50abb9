# Runs a test binary with a temporary folder of its own (GoogleTest's TempDir
# follows TEST_TMPDIR) and fails when the run fails or leaves anything there:
# every file and folder the tests make, their death-test children's included,
# must be gone at the end.
#
#   cmake -DTEST_BINARY=<path> -P leaves_no_files.cmake
#
# The folder is made in the system's temporary folder, which every user can
# reach, as tests that run part of their work as the user nobody need.
if(NOT TEST_BINARY)
  message(FATAL_ERROR "TEST_BINARY is not set")
endif()
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(base "$ENV{TMPDIR}")
else()
  set(base "/tmp")
endif()
string(RANDOM LENGTH 16 tag)
set(scratch "${base}/orvan_leaves_no_files_${tag}")
file(MAKE_DIRECTORY "${scratch}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "TEST_TMPDIR=${scratch}/" "${TEST_BINARY}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(GLOB left RELATIVE "${scratch}" "${scratch}/*")
# Left folders may have lost their write permission in a test.
foreach(entry IN LISTS left)
  if(IS_DIRECTORY "${scratch}/${entry}")
    file(CHMOD "${scratch}/${entry}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()
endforeach()
file(REMOVE_RECURSE "${scratch}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_BINARY} failed (${result}):\n${output}")
endif()
if(left)
  message(FATAL_ERROR "left in the temporary folder: ${left}")
endif()
