# SPDX-License-Identifier: MIT
# Compiles case CASE of SOURCE with CXX. An empty EXPECT: it must compile.
# Otherwise it must fail, its first error matching the regular expression EXPECT.
set(standard -std=c++20)
if(CASE STREQUAL "older_standard")
  set(standard -std=c++17)
endif()
execute_process(
  COMMAND ${CXX} ${standard} -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion -Werror
          -I${INCLUDE} -DVELKMSG_TRY_${CASE} ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECT STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CASE} must compile with ${CXX}:\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "${CASE} compiled with ${CXX}; it must not")
endif()
# The first error is the one that counts: the case's own line, not a
# consequence of something else.
string(REGEX MATCH "[^\n]*error[^\n]*" first "${output}")
if(NOT first MATCHES "${EXPECT}")
  message(FATAL_ERROR "${CASE} failed with ${CXX}, but its first error is not '${EXPECT}':\n${output}")
endif()
message(STATUS "${CASE} refused by ${CXX} as it should be")
