# The version-control description of a source tree, as `qv --version` shows it: git's own
# description when a tag is reachable ("v0.2.0", "v0.2.0-3-gabc1234-dirty"); without one a bare
# commit id would mean nothing to a user, so the package version and the count of commits up
# to this one stand where the tag would ("v0.1.0-812-geaacafd"). Empty outside a git checkout
# whose top is `dir` itself.
#
# Run as a script (cmake -DDIR=... -DVERSION=... -P describe_sources.cmake) it prints the
# description: its test drives it over temporary repositories.
function(qv_describe_sources git dir version out)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND "${git}" rev-parse --show-toplevel WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${dir}" real_dir)
  if(NOT top STREQUAL real_dir)
    return()
  endif()
  execute_process(COMMAND "${git}" describe --always --dirty WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    return()
  endif()
  if(described MATCHES "^([0-9a-f]+)(-dirty)?$")
    set(id "${CMAKE_MATCH_1}")
    set(dirty "${CMAKE_MATCH_2}")
    execute_process(COMMAND "${git}" rev-list --count HEAD WORKING_DIRECTORY "${dir}"
                    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      return()
    endif()
    set(described "v${version}-${count}-g${id}${dirty}")
  endif()
  set(${out} "${described}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  find_program(QV_DESCRIBE_GIT git REQUIRED)
  qv_describe_sources("${QV_DESCRIBE_GIT}" "${DIR}" "${VERSION}" described)
  message("${described}")
endif()
