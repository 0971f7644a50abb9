cmake_minimum_required(VERSION 3.25)
# Rejects includes that reach up the library's layers: a lower layer never
# includes a higher one. Run as `cmake -DROOT=<source dir> -P check_layers.cmake`.
#
# Layers, lowest first. Files directly in SourceCode/ are the object model.
set(layer_of_object_model 0)
set(layer_of_containers 0)
set(layer_of_singletonmanager 0)
set(layer_of_string 1)
set(layer_of_Serialize 2)
set(layer_of_Property 3)
set(layer_of_Core 4)
set(layer_of_memory 5)
set(layer_of_threading 5)
set(layer_of_timer 5)
set(layer_of_diagnostics 5)

# The few places that tie the layers together on purpose:
#   Kernel.h            the umbrella header
#   classrecords.cpp    the registration table of every class of the library
#   ClassRegistrar.cpp  the registry deletes the member descriptors it owns
#   KernelLib.cpp       InitLib/ExitLib start and stop the core, the crash
#                       reporter and the allocation statistics together
#   string/String.cpp   a string saves and loads itself through the stream
#   Serialize/SerializeStreamClass.h   the stream is a property holder
# A new subsystem folder gets its layer here when it is created.
set(allowed
  "Serialize/SerializeStreamClass.h:Property/PropertyHolder.h"
  "Kernel.h:*"
  "string/String.cpp:Serialize/SerializeStream.h"
  "classrecords.cpp:*"
  "KernelLib.cpp:*"
  "ClassRegistrar.cpp:Serialize/AutoSerialize.h")

if(NOT ROOT)
  message(FATAL_ERROR "pass -DROOT=<source dir>")
endif()

function(layer_of path out)
  string(FIND "${path}" "/" slash)
  if(slash EQUAL -1)
    set(${out} ${layer_of_object_model} PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${path}" 0 ${slash} folder)
  if(DEFINED layer_of_${folder})
    set(${out} ${layer_of_${folder}} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(violations "")
file(GLOB_RECURSE files RELATIVE "${ROOT}/SourceCode" "${ROOT}/SourceCode/*.h" "${ROOT}/SourceCode/*.cpp")
foreach(file IN LISTS files)
  layer_of("${file}" own)
  if(own STREQUAL "")
    string(APPEND violations "\n  ${file}: folder has no layer; add it to tools/check_layers.cmake")
    continue()
  endif()
  file(STRINGS "${ROOT}/SourceCode/${file}" lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT EXISTS "${ROOT}/SourceCode/${included}")
      continue()  # generated or same-folder relative headers
    endif()
    layer_of("${included}" theirs)
    if(theirs STREQUAL "" OR theirs LESS_EQUAL own)
      continue()
    endif()
    if("${file}:*" IN_LIST allowed OR "${file}:${included}" IN_LIST allowed)
      continue()
    endif()
    string(APPEND violations "\n  ${file} (layer ${own}) includes ${included} (layer ${theirs})")
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Upward includes:${violations}")
endif()
message(STATUS "Include layers are respected")
