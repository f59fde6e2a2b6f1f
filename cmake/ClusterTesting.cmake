# cl_add_gtest(<target> LABEL <unit|command|node|cluster|soak> [SERIAL] [ONE_PROCESS] [SANDBOX]
#              SOURCES ... [LIBS ...])
#
# A GoogleTest binary beside the code it tests.  `node` and `cluster` tests, and
# those marked SANDBOX, run inside the test sandbox (a private mount namespace,
# see tests/sandbox); the others use tests/sandbox/test_main.cpp (no TMPDIR
# of the caller's, and as root a "/dev/shm" of their own).  `soak` tests
# are the fault campaign of scripts/soak.sh, outside the test command.  Each test case runs as its own process.
# Those marked SERIAL run alone: they time real network behaviour (link
# cuts, re-logins, floods of connections) that parallel load would distort.
# The other `cluster` tests run one at a time (the resource "cluster"),
# beside the unit, command and node tests.
# Every `node` and `cluster` test requires the fixture "procdoor": while
# they run, another user lays objects at the tests' fixed names in each
# sandbox and node they start nobody's processes in (tests/sandbox/procdoor),
# but those marked UNWATCHED "<why>".
# ONE_PROCESS registers the binary as a single test that runs all its cases in
# one process, for suites whose shared fixture (a simulated cluster) is
# brought up once for all of them.  Such a binary has the sandbox's main,
# which exits 77 (CTest: skipped) when some case skipped and none failed.
function(cl_add_gtest target)
  cmake_parse_arguments(T "SERIAL;ONE_PROCESS;SANDBOX" "LABEL;TIMEOUT;UNWATCHED" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "cl_add_gtest(${target}): LABEL missing")
  endif()
  if(T_ONE_PROCESS AND NOT (T_LABEL STREQUAL "node" OR T_LABEL STREQUAL "cluster" OR T_SANDBOX))
    message(FATAL_ERROR "cl_add_gtest(${target}): ONE_PROCESS needs the sandbox's main (a node or cluster "
                        "test, or SANDBOX), which reports a run with skipped cases as skipped")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock clpaths)
  if(T_LABEL STREQUAL "node" OR T_LABEL STREQUAL "cluster" OR T_SANDBOX)
    target_link_libraries(${target} PRIVATE cl_sandbox_main)
    # Tests in the sandbox start other users' commands through as_user
    # (tests/sim/include/other_user.h).
    add_dependencies(${target} as_user)
  else()
    target_link_libraries(${target} PRIVATE cl_test_main)
  endif()
  target_compile_definitions(${target} PRIVATE
    CL_BUILD_DIR="${CMAKE_BINARY_DIR}" CL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # A test's own code is built for a quick build, not for speed (it waits
  # on the programs and libraries it tests, which are built as they ship):
  # GoogleTest's templates at -O2 with full debug information took well
  # over half of the build.
  target_compile_options(${target} PRIVATE -Og -g1)
  if(CL_SANITIZE AND (T_LABEL STREQUAL "unit" OR T_LABEL STREQUAL "command"))
    add_dependencies(sanitize_tests ${target})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(fixture "")
  if(T_UNWATCHED)
    # The watcher leaves this suite's processes alone (the list: see
    # tests/sandbox/procdoor).
    set_property(GLOBAL APPEND PROPERTY CL_PROCDOOR_UNWATCHED ${target})
  endif()
  if((T_LABEL STREQUAL "node" OR T_LABEL STREQUAL "cluster") AND NOT T_UNWATCHED)
    set(fixture FIXTURES_REQUIRED procdoor)
    # Built with the test: CTest runs none of the fixture's tests without it.
    add_dependencies(${target} procdoor_test)
  endif()
  set(serial RUN_SERIAL FALSE)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  elseif(T_LABEL STREQUAL "cluster")
    set(serial RUN_SERIAL FALSE RESOURCE_LOCK cluster)
  endif()
  if(T_ONE_PROCESS)
    # _add_test when the memory-checking build wraps add_test: a node or
    # cluster suite is not part of its pass.
    if(CL_SANITIZE)
      _add_test(NAME ${target} COMMAND ${target})
    else()
      add_test(NAME ${target} COMMAND ${target})
    endif()
    set_tests_properties(${target} PROPERTIES
      LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77 ${serial} ${fixture})
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77 ${serial} ${fixture})
endfunction()

# cl_sanitize_pass(<target>...): executables that the memory-checking build's
# unit and command tests run, besides the test binaries themselves.
function(cl_sanitize_pass)
  if(CL_SANITIZE)
    add_dependencies(sanitize_tests ${ARGN})
  endif()
endfunction()

# cl_add_fuzz(<target> MACRO <name> SEEDS <glob> SOURCES <file>... [LIBS <lib>...]
#             [INCLUDES <dir>...]): a fuzz target.  With clang it is a
# libFuzzer binary (MACRO defined: the source then leaves out its plain
# driver); with any other compiler a plain driver that runs the seed files
# (SEEDS, relative to the current source folder), registered as the unit
# test <target>_seeds and run by the memory-checking pass.  Sources compiled
# into the target carry the fuzzer's instrumentation under clang.
function(cl_add_fuzz target)
  cmake_parse_arguments(F "" "MACRO;SEEDS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${target} ${F_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz ${F_INCLUDES})
  if(F_LIBS)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
  endif()
  file(GLOB seed_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(${target} PRIVATE ${F_MACRO})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
  # Given files, libFuzzer runs each once and stops, like the plain driver.
  add_test(NAME ${target}_seeds COMMAND ${target} ${seed_files})
  set_tests_properties(${target}_seeds PROPERTIES LABELS unit TIMEOUT 60)
  cl_sanitize_pass(${target})
endfunction()
