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
get_property(host_options DIRECTORY PROPERTY COMPILE_OPTIONS)
if(host_options MATCHES "Wconversion")
  message(FATAL_ERROR "velkmsg set its warnings on the host's directory")
endif()
