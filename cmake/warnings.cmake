# SPDX-License-Identifier: MIT
# The project's warnings, given to each of its own targets that compiles code
# (never to a directory, so a host project that nests velkmsg keeps its own).
# GCC and Clang alike: the library links with GNU linker options (a version
# script, --no-undefined), so no other compiler's toolchain builds it.
# VELKMSG_WERROR makes them errors (the dev, asan, fuzz and bench presets turn
# it on; release and deb, which distributions build, leave it off).
set(velkmsg_warnings
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra -Wpedantic -Wconversion>
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wconversion>)
if(VELKMSG_WERROR)
  list(APPEND velkmsg_warnings
    $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Werror>
    $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Werror>)
endif()

# Walks the directory `dir` and those below it that this project added.
function(velkmsg_warn_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${velkmsg_warnings})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    velkmsg_warn_targets(${subdir})
  endforeach()
endfunction()
