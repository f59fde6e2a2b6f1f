# The definition writer of libtopocfg: resource-group tables and topology
# validation, the writer with its staged class replacement, and the node and
# network id assignment, with their tests.  Included from the top-level
# CMakeLists.txt after every subdirectory.
set(CLWRITE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CLWRITE_TESTS ${CLWRITE_DIR}/tests/writer)

target_sources(topocfg PRIVATE
  ${CLWRITE_DIR}/src/cl_stage.cpp
  ${CLWRITE_DIR}/src/cl_validate.cpp
  ${CLWRITE_DIR}/src/clwritecf.cpp)
