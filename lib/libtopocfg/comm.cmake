# Unit comm of libtopocfg: local datagram paths to the cluster manager.
target_sources(topocfg PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/comm.cpp)

if(BUILD_TESTING)
  cl_add_gtest(topocfg_comm_test LABEL node
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/comm/comm_test.cpp
    LIBS topocfg clsim)
endif()
