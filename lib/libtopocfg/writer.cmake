# The definition writer of libtopocfg: resource-group tables and topology
# validation, the writer with its staged class replacement, and the node and
# network id assignment, with their tests.  Included from the top-level
# CMakeLists.txt after every subdirectory.
set(CLWRITE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CLWRITE_TESTS ${CLWRITE_DIR}/tests/writer)

target_sources(topocfg PRIVATE
  ${CLWRITE_DIR}/src/cl_stage.cpp
  ${CLWRITE_DIR}/src/cl_hosttable.cpp
  ${CLWRITE_DIR}/src/cl_validate.cpp
  ${CLWRITE_DIR}/src/clwritecf.cpp
  ${CLWRITE_DIR}/src/clmisc_ids.cpp)
# The id assignment asks the subsystem controller for the group services'
# state.
target_link_libraries(topocfg PRIVATE tuq)

if(BUILD_TESTING)
  # Node tests: the writer resolves every label, so they run with their own
  # /etc/hosts in the sandbox.
  cl_add_gtest(topocfg_writer_test LABEL node
    SOURCES ${CLWRITE_TESTS}/writer_test.cpp ${CLDEF_TESTS}/fixture_repo.cpp
    LIBS topocfg cldefprint)
  target_include_directories(topocfg_writer_test PRIVATE ${CLDEF_TESTS})
  target_compile_definitions(topocfg_writer_test PRIVATE
    VYRADD_BIN="$<TARGET_FILE:vyradd>"
    CLDEF_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(topocfg_writer_test vyradd)

  cl_add_gtest(topocfg_ids_test LABEL unit
    SOURCES ${CLWRITE_TESTS}/ids_test.cpp
    LIBS topocfg)
  # The assignment end to end, under a subsystem controller of its own.
  cl_add_gtest(topocfg_ids_node_test LABEL node
    SOURCES ${CLWRITE_TESTS}/ids_node_test.cpp
    LIBS topocfg tuqnode)
  target_include_directories(topocfg_ids_node_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/tuq/tests)
  add_dependencies(topocfg_ids_node_test tuqmstr tuqinit tuqcmd_starttuq tuqcmd_stoptuq tuqcmd_lstuq
                   tuqcmd_tuqedit)
  target_compile_definitions(topocfg_ids_node_test PRIVATE
    TUQINIT_BIN="$<TARGET_FILE:tuqinit>"
    TUQMSTR_BIN="$<TARGET_FILE:tuqmstr>"
    TUQ_CMD_DIR="$<TARGET_FILE_DIR:tuqcmd_lstuq>")
endif()
