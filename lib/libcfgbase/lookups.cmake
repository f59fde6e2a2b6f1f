# Look-ups of the configuration-access library: node addresses and the ICMP
# probe, database error exits, resource-group node and site look-ups, the
# dependency rules, storage listings and the list helpers.  Included from the
# top-level CMakeLists.txt after every subdirectory.
set(_lookups_dir ${CMAKE_CURRENT_LIST_DIR})
set(_lookups_tests ${_lookups_dir}/tests/lookups)

target_sources(cfgbase PRIVATE
  ${_lookups_dir}/src/cl_get_label.cpp
  ${_lookups_dir}/src/cl_err_msg.cpp
  ${_lookups_dir}/src/cl_get_nodes.cpp
  ${_lookups_dir}/src/cl_get_info.cpp
  ${_lookups_dir}/src/cl_misc.cpp)
# The global object-database error report needs the client's texts.
target_link_libraries(cfgbase PUBLIC gvyr)

if(BUILD_TESTING)
  # Probe and address look-ups in a network namespace of their own (root).
  cl_add_gtest(cfgbase_label_test LABEL node
    SOURCES ${_lookups_tests}/label_test.cpp ${_lookups_tests}/netns.cpp
            ${CMAKE_SOURCE_DIR}/lib/libtopocfg/tests/definition/fixture_repo.cpp
    LIBS cfgbase topocfg)
  target_include_directories(cfgbase_label_test PRIVATE
    ${_lookups_tests} ${CMAKE_SOURCE_DIR}/lib/libtopocfg/tests/definition)
  target_compile_definitions(cfgbase_label_test PRIVATE
    VYRADD_BIN="$<TARGET_FILE:vyradd>" CLDEF_FIXTURES="${_lookups_tests}/fixtures")
  add_dependencies(cfgbase_label_test vyradd)

  # Group and site look-ups, dependency rules, listings, error reports and
  # list helpers on scratch configuration directories.
  cl_add_gtest(cfgbase_lookups_test LABEL unit
    SOURCES ${_lookups_tests}/lookups_test.cpp
            ${CMAKE_SOURCE_DIR}/lib/libtopocfg/tests/definition/fixture_repo.cpp
    LIBS cfgbase topocfg)
  target_include_directories(cfgbase_lookups_test PRIVATE
    ${CMAKE_SOURCE_DIR}/lib/libtopocfg/tests/definition)
  target_compile_definitions(cfgbase_lookups_test PRIVATE
    VYRADD_BIN="$<TARGET_FILE:vyradd>" CLDEF_FIXTURES="${_lookups_tests}/fixtures")
  add_dependencies(cfgbase_lookups_test vyradd)
endif()
