# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs the tool with an unknown command and checks its exit status and message.
execute_process(COMMAND "${TOOL}" frobnicate RESULT_VARIABLE status ERROR_VARIABLE err
                OUTPUT_VARIABLE out)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "eaia frobnicate exited ${status}, expected 1")
endif()
if(NOT err MATCHES "^eaia: ")
  message(FATAL_ERROR "eaia frobnicate printed '${err}', expected one 'eaia: ...' line")
endif()
