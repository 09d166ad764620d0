# Runs the built ravlin as a user would and checks its exit statuses and streams. A fresh HOME: no token, no
# settings of the machine's user.
string(RANDOM LENGTH 12 suffix)
set(home "${CMAKE_CURRENT_BINARY_DIR}/ravlin-executable-home-${suffix}")
file(MAKE_DIRECTORY "${home}")
function(expect_run expected_code expected_out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SHELL_VERBOSITY --unset=FORCE_COLOR HOME=${home}
                          XDG_STATE_HOME=${home}/state XDG_DATA_HOME=${home}/data RAVLIN_DISABLE_AUTOUPDATE=1
                          ${RAVLIN} ${ARGN}
                  INPUT_FILE /dev/null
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
# Without arguments share-cwd runs; with no token and no terminal it explains and stops.
expect_run(1 "There is no Ravlin token yet" mysite.test)
expect_run(0 "Usage:\n  share-cwd [options] [--] [<host>]" --help)
expect_run(0 "  USAGE:  <command> [options] [arguments]" list)
expect_run(1 "" --silent mysite.test)

# HTTP transfers and archives are opened by the commands that make them, when they first do: neither the version
# nor a command that stays on this machine maps them (the loader's own trace names each library it opens).
foreach(arguments "--version" "plugins")
  separate_arguments(arguments)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} XDG_STATE_HOME=${home}/state XDG_DATA_HOME=${home}/data
                          RAVLIN_DISABLE_AUTOUPDATE=1 LD_DEBUG=files ${RAVLIN} ${arguments}
                  INPUT_FILE /dev/null
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE trace)
  if(NOT code STREQUAL "0" OR NOT trace MATCHES "file=libc\\.so")
    message(FATAL_ERROR "ravlin ${arguments} under LD_DEBUG=files: exit ${code}\n${out}${trace}")
  endif()
  foreach(library libcurl libarchive)
    if(trace MATCHES "file=${library}")
      message(FATAL_ERROR "ravlin ${arguments} opened ${library}:\n${trace}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${home}")
