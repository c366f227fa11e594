# SPDX-License-Identifier: MIT
# Fails unless LIB exports exactly the velkMsg functions of velkmsg.h.
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" symbol "${line}")
  string(REGEX REPLACE "@.*" "" symbol "${symbol}")
  list(APPEND found "${symbol}")
endforeach()
list(REMOVE_ITEM found "")
list(SORT found)
set(expected velkMsgAddBinaryField velkMsgAddField velkMsgDecode velkMsgDecode2 velkMsgDecodeWithReport
  velkMsgEncode velkMsgGetBinaryFieldValue velkMsgGetField velkMsgGetFieldCount velkMsgGetFieldValue
  velkMsgKill velkMsgNew velkMsgSetField)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
