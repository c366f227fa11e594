# SPDX-License-Identifier: MIT
# The manual page velkmsg.1 is generated from velkmsg.1.scd by scdoc and kept
# in the repository, so building needs no scdoc. Run as a script:
#   cmake -DSCDOC=/usr/bin/scdoc -DMODE=generate -P manpage.cmake   rewrites velkmsg.1
#   cmake -DSCDOC=/usr/bin/scdoc -DMODE=check -P manpage.cmake      fails when it is stale
# The date in the page's title line is left out of the comparison: it is the
# day the page was generated, not part of what it says.
set(source ${CMAKE_CURRENT_LIST_DIR}/velkmsg.1.scd)
set(page ${CMAKE_CURRENT_LIST_DIR}/velkmsg.1)

execute_process(COMMAND ${SCDOC} INPUT_FILE ${source} OUTPUT_VARIABLE generated RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "scdoc failed on ${source}")
endif()

if(MODE STREQUAL "generate")
  file(WRITE ${page} "${generated}")
  return()
endif()

file(READ ${page} committed)
set(title "\\.TH \"velkmsg\" \"1\" \"[^\"]*\"")
string(REGEX REPLACE "${title}" ".TH velkmsg 1" generated "${generated}")
string(REGEX REPLACE "${title}" ".TH velkmsg 1" committed "${committed}")
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "tools/doc/velkmsg.1 is not what velkmsg.1.scd gives: "
                      "run `cmake --build <build dir> --target velkmsg_manpage` and commit it")
endif()
