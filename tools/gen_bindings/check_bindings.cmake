# Prints the bindings again and fails, with the start of a diff and the command that
# regenerates them, when the checked-in file differs.
execute_process(COMMAND ${GENERATOR} --out ${GENERATED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gen_bindings failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CHECKED_IN} ${GENERATED}
                RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${CHECKED_IN} ${GENERATED} OUTPUT_VARIABLE diff)
  string(SUBSTRING "${diff}" 0 6000 diff)
  message("${diff}")
  message(FATAL_ERROR "ui/src/bindings.ts differs from what the command table gives; "
                      "regenerate it with `make bindings`")
endif()
