# Test registration helpers. Every test binary is discovered at test time
# (PRE_TEST), so binaries that need a display are never run at build time.

# morvex_add_gtest(<name> SOURCES ... [LIBS ...])
function(morvex_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE morvex_testsupport GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  morvex_library_root(${name} tests)
  morvex_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "MORVEX_DATASETS_DEFAULT=${MORVEX_DATASETS}")
endfunction()

# morvex_add_qtest(<name> SOURCES ... [LIBS ...]): one Qt Test executable, one ctest entry.
function(morvex_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE morvex_testsupport Qt5::Test Qt5::Widgets ${ARG_LIBS})
  morvex_library_root(${name} tests)
  morvex_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "MORVEX_DATASETS_DEFAULT=${MORVEX_DATASETS}")
endfunction()
