# Test registration helpers. Every test binary is discovered at test time
# (PRE_TEST), so binaries that need a display are never run at build time.
#
# LABELS names ctest labels for every test of the binary (scripts/sanitize.sh
# tsan runs the label "concurrency": tests that exercise threads). TIMEOUT is a
# per-test limit in seconds, so that a test that hangs on a fault (a stop flag
# that is never seen, a thread that never ends) fails instead of stalling the
# run; without one a test gets MORVEX_TEST_DEFAULT_TIMEOUT. A limit leaves at
# least ten times the test's time on a quiet two-core machine, so that a busy
# machine never fails a test by the clock; the sanitizer builds run slower and
# stretch it.

if(MORVEX_TSAN)
  set(MORVEX_TEST_TIMEOUT_FACTOR 10)
elseif(MORVEX_ASAN)
  set(MORVEX_TEST_TIMEOUT_FACTOR 3)
else()
  set(MORVEX_TEST_TIMEOUT_FACTOR 1)
endif()
set(MORVEX_TEST_DEFAULT_TIMEOUT 60)

# Every web address of a test run is a closed port on 127.0.0.1: a test that
# forgets to give its own addresses fails there and never reaches out.
set(MORVEX_CLOSED_ENDPOINTS "${CMAKE_BINARY_DIR}/closed-endpoints.ini")
file(WRITE "${MORVEX_CLOSED_ENDPOINTS}" "[General]
forum=http://127.0.0.1:9/forum
manual=http://127.0.0.1:9/manual/
versionDocument=http://127.0.0.1:9/ProductInfo.xml
updateArchive=http://127.0.0.1:9/update.bin
updateArchiveSignature=http://127.0.0.1:9/update.bin.sig
sampleDownload=http://127.0.0.1:9/sample_download.php
")
set(MORVEX_TEST_ENV ENVIRONMENT "MORVEX_DATASETS_DEFAULT=${MORVEX_DATASETS}"
    ENVIRONMENT_MODIFICATION "MORVEX_ENDPOINTS=set:${MORVEX_CLOSED_ENDPOINTS}")
# Libraries preloaded into every test (LD_PRELOAD), and so into the programs the
# tests start.
# asan: VTK's render windows load Mesa's software driver and unload it at exit.
# What the driver keeps allocated then belongs to no loaded library, so
# LeakSanitizer can neither name nor suppress it; under asan the tests keep the
# driver loaded for the whole run (the sanitizer's runtime must come first).
# tsan: the hooks that show ThreadSanitizer QtCore's locks and queued calls
# (tests/tsan/qthandovers.cpp), built with the concurrency tests.
set(_morvex_preload "")
if(MORVEX_ASAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(GLOB _mesa_driver /usr/lib/*/dri/swrast_dri.so)
  if(EXISTS "${_asan_runtime}" AND _mesa_driver)
    list(GET _mesa_driver 0 _mesa_driver)
    set(_morvex_preload "LD_PRELOAD=set:${_asan_runtime}:${_mesa_driver}")
  endif()
elseif(MORVEX_TSAN)
  set(MORVEX_TSAN_QT_HOOKS "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libmorvex_qthandovers.so")
  set(_morvex_preload "LD_PRELOAD=set:${MORVEX_TSAN_QT_HOOKS}")
endif()

# The preload is a second entry of ENVIRONMENT_MODIFICATION, and a list value
# does not survive gtest_discover_tests: its PROPERTIES pass through several
# argument parses, each of which splits an escaped ";". The property lists the
# helpers hand out therefore hold single values only, and the preload is added
# to every test of a directory once the directory is done: to the tests known
# at configure time directly, to the discovered ones by a ctest include file
# that runs after their discovery.
function(_morvex_preload_directory_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "${_morvex_preload}")
  endforeach()
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/morvex_preload.cmake")
  set(content "")
  foreach(target IN LISTS targets)
    string(APPEND content "if(NOT \"\${${target}_TESTS}\" STREQUAL \"\")\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION \"MORVEX_ENDPOINTS=set:${MORVEX_CLOSED_ENDPOINTS};${_morvex_preload}\")\nendif()\n")
  endforeach()
  file(WRITE "${script}" "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Arranges the preload for the tests of the current directory (once).
function(_morvex_note_directory)
  if(NOT _morvex_preload)
    return()
  endif()
  get_property(noted DIRECTORY PROPERTY MORVEX_PRELOAD_NOTED)
  if(NOT noted)
    set_property(DIRECTORY PROPERTY MORVEX_PRELOAD_NOTED TRUE)
    cmake_language(DEFER CALL _morvex_preload_directory_tests)
  endif()
endfunction()

# Every test binary labelled "concurrency", so that a sanitizer build can build
# just those (scripts/sanitize.sh tsan).
add_custom_target(morvex_concurrency_tests)

# Adds <target> to morvex_concurrency_tests when <labels> holds "concurrency".
function(_morvex_note_concurrency target labels)
  if("concurrency" IN_LIST labels)
    add_dependencies(morvex_concurrency_tests ${target})
  endif()
endfunction()

# gtest_discover_tests hands its PROPERTIES through two argument parses, which
# split an escaped list: a discovered test labelled "needs_x;concurrency" keeps
# "needs_x" alone, and the sanitizer run (label "concurrency") never sees it.
# With two or more labels this sets the whole list again from a ctest include
# file that runs after the discovery of <target>.
function(morvex_discovered_labels target labels)
  list(LENGTH labels count)
  if(count LESS 2)
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}"
       "if(DEFINED ${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Fills <out> with the ctest properties named by LABELS and TIMEOUT.
function(_morvex_test_properties out labels timeout)
  _morvex_note_directory()
  set(props "${MORVEX_TEST_ENV}")
  if(NOT timeout)
    set(timeout ${MORVEX_TEST_DEFAULT_TIMEOUT})
  endif()
  math(EXPR scaled "${timeout} * ${MORVEX_TEST_TIMEOUT_FACTOR}")
  list(APPEND props TIMEOUT ${scaled})
  # The labels come last: where gtest_discover_tests splits a list of them,
  # only they are cut short (morvex_discovered_labels sets them whole again),
  # never the limit or the environment.
  if(labels)
    # Keeps a list of labels one value when it is handed on as arguments.
    string(REPLACE ";" "\\;" joined "${labels}")
    list(APPEND props LABELS "${joined}")
  endif()
  set(${out} "${props}" PARENT_SCOPE)
endfunction()

# morvex_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT <seconds>])
function(morvex_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE morvex_testsupport GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  morvex_library_root(${name} tests)
  morvex_warnings(${name})
  _morvex_test_properties(props "${ARG_LABELS}" "${ARG_TIMEOUT}")
  _morvex_note_concurrency(${name} "${ARG_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  morvex_discovered_labels(${name} "${ARG_LABELS}")
endfunction()

# morvex_add_qtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT <seconds>]):
# one Qt Test executable, one ctest entry.
function(morvex_add_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE morvex_testsupport Qt5::Test Qt5::Widgets ${ARG_LIBS})
  morvex_library_root(${name} tests)
  morvex_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  _morvex_test_properties(props "${ARG_LABELS}" "${ARG_TIMEOUT}")
  _morvex_note_concurrency(${name} "${ARG_LABELS}")
  set_tests_properties(${name} PROPERTIES ${props})
endfunction()
