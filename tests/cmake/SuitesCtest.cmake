# Run after a test executable is linked: lists its tests and writes one ctest entry per test
# suite (the suite's tests in one process, in their order), instead of one process per test.
# A process per test paid the loading of every shared library the executables link (Qt, curl,
# libxml2, ...) once per test, which under load cost more than most tests take; the shuffled
# single-process runs of tools/test already show that no test leans on a process of its own.
#
#   cmake -DEXECUTAVEL=... -DDIRETORIO=... -DSAIDA=... -DTIMEOUT=... [-DAMBIENTE=VAR=value;...] -P SuitesCtest.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${EXECUTAVEL}" --gtest_list_tests
                WORKING_DIRECTORY "${DIRETORIO}"
                OUTPUT_VARIABLE lista RESULT_VARIABLE codigo ERROR_VARIABLE erro
                TIMEOUT 60)
if(NOT codigo EQUAL 0)
  message(FATAL_ERROR "${EXECUTAVEL} --gtest_list_tests failed (${codigo}): ${erro}")
endif()
string(REPLACE ";" "\\;" lista "${lista}")
string(REPLACE "\n" ";" linhas "${lista}")
# Entries are named "executable:suite": two executables may hold suites of one name.
get_filename_component(nome "${EXECUTAVEL}" NAME)
set(ambiente "")
if(AMBIENTE)
  set(ambiente " ENVIRONMENT [=[${AMBIENTE}]=]")
endif()
set(conteudo "")
set(suites "")
foreach(linha IN LISTS linhas)
  # A suite's line starts in the first column and ends its name with a dot; the tests under it
  # are indented. Parameterised suites carry "  # TypeParam = ..." after the dot.
  if(linha MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
      string(APPEND conteudo
        "add_test([=[${nome}:${suite}]=] [=[${EXECUTAVEL}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${nome}:${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${DIRETORIO}]=] TIMEOUT ${TIMEOUT}${ambiente})\n")
    endif()
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXECUTAVEL} lists no test")
endif()
file(WRITE "${SAIDA}" "${conteudo}")
