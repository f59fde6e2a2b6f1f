# Unit cl_vyrget of the configuration-access library: class reads (local,
# from a directory, through the global object database) and the remote
# class cache with both halves of its exchange.
set(_classread_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET cfgbase AND TARGET gvyr)
  target_sources(cfgbase PRIVATE ${_classread_dir}/src/cl_vyrget.cpp)
  target_link_libraries(cfgbase PUBLIC gvyr)

  if(BUILD_TESTING)
    cl_add_gtest(cfgbase_classread_test LABEL node
      SOURCES ${_classread_dir}/tests/classread/classread_test.cpp
      LIBS cfgbase gvyr orvexdesc)
  endif()
endif()
