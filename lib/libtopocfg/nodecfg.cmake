# Node configuration and interface import of libtopocfg: the node rows, the
# harvest-file reader, network choice and colon records, reconfiguration of
# the classes that name a node; with their tests.  Included from the
# top-level CMakeLists.txt after every subdirectory.
set(CLNODE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CLNODE_TESTS ${CLNODE_DIR}/tests/nodecfg)

target_sources(topocfg PRIVATE
  ${CLNODE_DIR}/src/clmisccf_node.cpp
  ${CLNODE_DIR}/src/clmisccf_import.cpp)

if(BUILD_TESTING AND EXISTS ${CLNODE_TESTS}/nodecfg_test.cpp)
  # Node tests: the names are checked against a private reserved-words file,
  # the harvest file and the controller's listing command sit at their fixed
  # paths in the sandbox.
  cl_add_gtest(topocfg_nodecfg_test LABEL node
    SOURCES ${CLNODE_TESTS}/nodecfg_test.cpp ${CLNODE_TESTS}/import_test.cpp
            ${CLDEF_DIR}/tests/definition/fixture_repo.cpp
    LIBS topocfg cldefprint orvexdesc)
  target_compile_definitions(topocfg_nodecfg_test PRIVATE
    VYRADD_BIN="$<TARGET_FILE:vyradd>"
    CLDEF_FIXTURES="${CLNODE_TESTS}/fixtures")
  add_dependencies(topocfg_nodecfg_test vyradd)
endif()
