# Runs COMMAND (a ;-list) and fails unless it exits with EXPECTED and, when
# given, its standard output or error contains PIECE.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL EXPECTED)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECTED}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED PIECE)
  string(FIND "${out}${err}" "${PIECE}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no '${PIECE}' in the output\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endif()
