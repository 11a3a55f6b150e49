# Read by ctest before it runs anything: lists the cases of one test binary and adds them as
# tests of up to QV_GROUP_SIZE cases of one suite each, named <kind>.<Suite>.<n>. A process
# per group rather than per case keeps the start-up of a sanitizer build off the test time;
# the cases still run apart from the rest of their binary.
#
# Each group has QV_GROUP_TIMEOUT seconds: a case that hangs fails its group, and ctest goes on.
#
# Set by the including file: QV_BINARY, QV_KIND, QV_GROUP_SIZE, QV_GROUP_TIMEOUT, QV_WORKING_DIRECTORY.
if(NOT EXISTS "${QV_BINARY}")
  add_test("${QV_KIND}.NOT_BUILT" "${QV_BINARY}")
  return()
endif()
execute_process(COMMAND "${QV_BINARY}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE listed
                TIMEOUT 120 WORKING_DIRECTORY "${QV_WORKING_DIRECTORY}")
if(NOT listed EQUAL 0)
  add_test("${QV_KIND}.LIST_FAILED" "${QV_BINARY}" --gtest_list_tests)
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suite "")
set(cases "")
set(count 0)
set(group 0)
macro(qv_flush_group)
  if(count GREATER 0)
    math(EXPR group "${group} + 1")
    string(REGEX REPLACE "/" "_" suite_name "${suite}")
    add_test("${QV_KIND}.${suite_name}.${group}" "${QV_BINARY}" "--gtest_filter=${cases}")
    set_tests_properties("${QV_KIND}.${suite_name}.${group}" PROPERTIES WORKING_DIRECTORY "${QV_WORKING_DIRECTORY}"
                         TIMEOUT "${QV_GROUP_TIMEOUT}")
    set(cases "")
    set(count 0)
  endif()
endmacro()

foreach(line IN LISTS lines)
  # "Suite.  # TypeParam = …" opens a suite; "  Case  # GetParam() = …" is a case of it.
  string(REGEX REPLACE " +#.*" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    qv_flush_group()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    set(group 0)
  else()
    string(STRIP "${line}" name)
    if(cases STREQUAL "")
      set(cases "${suite}.${name}")
    else()
      set(cases "${cases}:${suite}.${name}")
    endif()
    math(EXPR count "${count} + 1")
    if(count EQUAL QV_GROUP_SIZE)
      qv_flush_group()
    endif()
  endif()
endforeach()
qv_flush_group()
