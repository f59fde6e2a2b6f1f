# Editing of the cluster definition in libtopocfg: networks, interfaces and
# labels, nodes, heartbeat alias addresses; with their tests.  Included from
# the top-level CMakeLists.txt after every subdirectory.
set(CLEDIT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CLEDIT_TESTS ${CLEDIT_DIR}/tests/editing)

target_sources(topocfg PRIVATE
  ${CLEDIT_DIR}/src/clmisccf_net.cpp
  ${CLEDIT_DIR}/src/clmisccf_ifs.cpp
  ${CLEDIT_DIR}/src/clmiscalias.cpp)

if(BUILD_TESTING AND EXISTS ${CLEDIT_TESTS}/editing_test.cpp)
  cl_add_gtest(topocfg_editing_test LABEL node
    SOURCES ${CLEDIT_TESTS}/editing_test.cpp ${CLEDIT_TESTS}/hb_alias_test.cpp ${CLEDIT_TESTS}/validate_test.cpp
            ${CLDEF_DIR}/tests/definition/fixture_repo.cpp
    LIBS topocfg cldefprint)
  target_compile_definitions(topocfg_editing_test PRIVATE
    VYRADD_BIN="$<TARGET_FILE:vyradd>"
    CLDEF_FIXTURES="${CLEDIT_TESTS}/fixtures"
    CLDEF_DEF_FIXTURES="${CLDEF_DIR}/tests/definition/fixtures")
  add_dependencies(topocfg_editing_test vyradd)
endif()
