# The cluster definition of libtopocfg: the in-memory model, its loader and
# the load-time checks, with their tests, a developer tool and a benchmark.
# Included from the top-level CMakeLists.txt after every subdirectory.
set(CLDEF_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CLDEF_TESTS ${CLDEF_DIR}/tests/definition)

target_sources(topocfg PRIVATE
  ${CLDEF_DIR}/src/clreadcf.cpp
  ${CLDEF_DIR}/src/clreadcf_check.cpp
  ${CLDEF_DIR}/src/clreadcf_rawdev.cpp
  ${CLDEF_DIR}/src/clgetname.cpp)

# The tool, the tests and the benchmark: test builds only.
if(BUILD_TESTING)
  # Text form of a definition, shared by the tool and the golden tests.
  add_library(cldefprint STATIC ${CLDEF_TESTS}/cldef_print.cpp)
  target_include_directories(cldefprint PUBLIC ${CLDEF_TESTS})
  target_link_libraries(cldefprint PUBLIC topocfg)

  # cldef_show [-d directory]: loads a definition and prints it.
  add_executable(cldef_show ${CLDEF_TESTS}/cldef_show.cpp)
  target_link_libraries(cldef_show PRIVATE topocfg cldefprint)

  if(BUILD_TESTING)
    cl_add_gtest(topocfg_definition_test LABEL unit
      SOURCES ${CLDEF_TESTS}/definition_test.cpp ${CLDEF_TESTS}/fixture_repo.cpp
      LIBS topocfg cldefprint)
    target_compile_definitions(topocfg_definition_test PRIVATE
      VYRADD_BIN="$<TARGET_FILE:vyradd>"
      CLDEF_FIXTURES="${CLDEF_TESTS}/fixtures")
    add_dependencies(topocfg_definition_test vyradd)

    # The loader's memory under valgrind: no invalid access, nothing lost
    # (one free releases a definition).  The injected read failures and the
    # address helpers stay out to keep the run short.
    find_program(CLDEF_VALGRIND valgrind)
    if(CLDEF_VALGRIND AND NOT CL_SANITIZE)
      add_test(NAME topocfg_definition_valgrind
        COMMAND ${CLDEF_VALGRIND} --error-exitcode=99 --leak-check=full
                --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect -q
                $<TARGET_FILE:topocfg_definition_test>
                --gtest_filter=Definition.*:Fixtures/Broken.*)
      set_tests_properties(topocfg_definition_valgrind PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()

  # Loading a definition of 8 nodes x 8 networks x 8 interfaces against
  # reading its classes.
  add_executable(cldef_bench ${CMAKE_SOURCE_DIR}/bench/cldef/cldef_bench.cpp)
  target_link_libraries(cldef_bench PRIVATE topocfg tuqdb)
  target_include_directories(cldef_bench PRIVATE ${CMAKE_SOURCE_DIR}/bench/cldef)
  add_test(NAME cldef_bench COMMAND cldef_bench)
  set_tests_properties(cldef_bench PROPERTIES LABELS bench TIMEOUT 600)
endif()
