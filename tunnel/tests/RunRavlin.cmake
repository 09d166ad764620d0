# Runs the built ravlin as a user would and checks its exit statuses and streams.
function(expect_run expected_code expected_out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SHELL_VERBOSITY --unset=FORCE_COLOR ${RAVLIN} ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL expected_code)
    message(FATAL_ERROR "ravlin ${ARGN}: exit ${code}, expected ${expected_code}\n${out}${err}")
  endif()
  string(FIND "${out}" "${expected_out}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ravlin ${ARGN}: output lacks '${expected_out}':\n${out}")
  endif()
endfunction()

expect_run(0 "Ravlin 4.6.0\n" -V)
string(ASCII 27 esc)
expect_run(0 "Ravlin ${esc}[32m4.6.0${esc}[39m\n" --version --ansi)
expect_run(1 "The command \"share-cwd\" has no handler." mysite.test)
expect_run(1 "The command \"help\" has no handler." --help)
expect_run(1 "" --silent mysite.test)
