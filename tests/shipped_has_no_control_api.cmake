# Fails when the shipped program carries the shell's control API (shell_testing).
# cmake -DPROGRAM=<noru> -DNM=<nm> -P shipped_has_no_control_api.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
endif()
string(FIND "${symbols}" "noru::shell::testing" found)
if(NOT found EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} holds noru::shell::testing symbols")
endif()
