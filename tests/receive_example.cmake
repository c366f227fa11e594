# SPDX-License-Identifier: MIT
# Runs examples/receive.c (EXAMPLE) on blocks given as a file and on standard
# input, and checks what it prints and its exit status. WORK: a scratch folder.
file(MAKE_DIRECTORY ${WORK})

# Runs the example on `input`, as a file or on standard input (`how`), and
# checks its status, standard output and standard error.
function(expect how input status out err)
  file(WRITE ${WORK}/block.bin "${input}")
  if(how STREQUAL "file")
    execute_process(COMMAND ${EXAMPLE} ${WORK}/block.bin
      RESULT_VARIABLE got_status OUTPUT_VARIABLE got_out ERROR_VARIABLE got_err)
  else()
    execute_process(COMMAND ${EXAMPLE} INPUT_FILE ${WORK}/block.bin
      RESULT_VARIABLE got_status OUTPUT_VARIABLE got_out ERROR_VARIABLE got_err)
  endif()
  if(NOT got_status STREQUAL "${status}" OR NOT got_out STREQUAL "${out}" OR NOT got_err MATCHES "${err}")
    message(FATAL_ERROR "${how} '${input}': status ${got_status} (want ${status})\n"
                        "stdout:\n${got_out}\n(want)\n${out}\nstderr:\n${got_err}\n(want match) ${err}")
  endif()
endfunction()

foreach(how file stdin)
  expect(${how} "a=1%202&b_c=x%26y&ctl=%07\r\nBIN\r\n" 0 "a=1 2\nb_c=x&y\nctl=\\x07\nbody: 5 bytes\n" "^$")
  expect(${how} "a=1" 0 "a=1\nno body\n" "^$")
  expect(${how} "a=1&a=2\r\n" 1 "" "not a message: Could not add field a\n$")
  expect(${how} "" 1 "" "not a message: invalid message body\n$")
endforeach()
execute_process(COMMAND ${EXAMPLE} ${WORK}/absent.bin RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "absent.bin: No such file")
  message(FATAL_ERROR "a missing file: status ${status}, ${err}")
endif()
