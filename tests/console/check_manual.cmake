# cmake -DGROFF=groff -DPAGE=vorl.1 -P check_manual.cmake: fails when groff
# warns about anything in the page (as `man` would show it, without output).
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${rc}):\n${out}${err}")
endif()
