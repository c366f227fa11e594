# SPDX-License-Identifier: MIT
# Fails unless the README's ```cpp block is exactly the file EXAMPLE, so the
# C++ example readers copy is the one the build compiles and runs. The file's
# licence line is left out of the README.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(REGEX REPLACE "^// SPDX-License-Identifier: [^\n]*\n" "" example "${example}")
set(fence "```cpp\n")
string(FIND "${readme}" "${fence}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no ```cpp block")
endif()
string(LENGTH "${fence}" skip)
math(EXPR start "${start} + ${skip}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" stop)
string(SUBSTRING "${rest}" 0 ${stop} block)
if(NOT block STREQUAL example)
  message(FATAL_ERROR "the ```cpp block of ${README} differs from ${EXAMPLE}; copy the file into the block")
endif()
