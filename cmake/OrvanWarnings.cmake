# The one place where warning flags are chosen. Every target of the project links
# orvan_warnings privately, so a subproject that embeds us keeps its own flags.
add_library(orvan_warnings INTERFACE)
target_compile_options(orvan_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic>
  $<$<CXX_COMPILER_ID:MSVC>:/W4>)
if(ORVAN_KERNEL_WERROR)
  target_compile_options(orvan_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Werror>
    $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()
