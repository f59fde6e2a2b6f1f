# Unit clcompstat of the configuration-access library: component states.
# It joins cfgbase when that library is part of the build, else it stands as
# a small library of its own.
set(_compstat_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET cfgbase)
  target_sources(cfgbase PRIVATE ${_compstat_dir}/src/clcompstat.cpp)
  target_include_directories(cfgbase PUBLIC ${_compstat_dir}/include)
  set(_compstat_lib cfgbase)
else()
  add_library(clcompstat STATIC ${_compstat_dir}/src/clcompstat.cpp)
  target_include_directories(clcompstat PUBLIC ${_compstat_dir}/include)
  target_link_libraries(clcompstat PUBLIC topocfg clpaths)
  set(_compstat_lib clcompstat)
endif()

if(BUILD_TESTING)
  cl_add_gtest(cfgbase_compstat_test LABEL node
    SOURCES ${_compstat_dir}/tests/compstat/compstat_test.cpp
    LIBS topocfg ${_compstat_lib} pilotipc clsim)
endif()
