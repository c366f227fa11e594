# SPDX-License-Identifier: MIT
# Included by a host project that nests velkmsg with every option at its
# default: fails its configuration unless the library is all velkmsg builds.
foreach(target velkmsg_tool velkmsg-example velkmsg-example-cpp c_api_test message_test)
  if(TARGET ${target})
    message(FATAL_ERROR "nested with default options, velkmsg still builds ${target}")
  endif()
endforeach()
if(NOT TARGET velkmsg::velkmsg)
  message(FATAL_ERROR "nested, velkmsg gives no velkmsg::velkmsg target")
endif()
# Warnings go on velkmsg's targets, never on a directory (where they would
# reach whatever else is built there).
get_property(velkmsg_directory_options DIRECTORY ${velkmsg_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
if(velkmsg_directory_options MATCHES "-W")
  message(FATAL_ERROR "velkmsg sets warnings on its directory: ${velkmsg_directory_options}")
endif()
