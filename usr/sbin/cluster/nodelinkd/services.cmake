# The far side of the daemon's services and the remote command and file copy
# programs.
add_library(nlk_safefile STATIC ${CMAKE_CURRENT_SOURCE_DIR}/nlk_safefile.cpp)
target_include_directories(nlk_safefile PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nlk_safefile PUBLIC clpaths)

target_sources(nodelinkd_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/nodelinkd_services.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filecoll_service.cpp)
target_link_libraries(nodelinkd_core PUBLIC nlk_safefile pilotipc syncset)

add_executable(hostcmd_run ${CMAKE_CURRENT_SOURCE_DIR}/hostcmd_run.cpp)
target_link_libraries(hostcmd_run PRIVATE cfgbase topocfg clpaths)
add_executable(hostpreset_run ${CMAKE_CURRENT_SOURCE_DIR}/hostcmd_run.cpp)
target_compile_definitions(hostpreset_run PRIVATE HOSTCMD_PRESET=1)
target_link_libraries(hostpreset_run PRIVATE cfgbase topocfg clpaths)
install(TARGETS hostcmd_run hostpreset_run RUNTIME DESTINATION /usr/kw/sbin/cluster/utilities)

add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests/services ${CMAKE_CURRENT_BINARY_DIR}/tests_services)

add_executable(file_transfer ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer.cpp)
target_link_libraries(file_transfer PRIVATE nlk_safefile cfgbase topocfg clpaths)
install(TARGETS file_transfer RUNTIME DESTINATION /usr/kw/sbin/cluster/utilities)
