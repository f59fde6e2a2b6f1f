# The far side of the daemon's services and the remote command and file copy
# programs.
add_library(nlk_safefile STATIC ${CMAKE_CURRENT_SOURCE_DIR}/nlk_safefile.cpp)
target_include_directories(nlk_safefile PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nlk_safefile PUBLIC clpaths)

target_sources(nodelinkd_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/nodelinkd_services.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filecoll_service.cpp)
target_link_libraries(nodelinkd_core PUBLIC nlk_safefile pilotipc syncset)

# The client programs start once for every remote command, so they are
# linked statically: a start then skips the dynamic loader's search and
# relocation of the shared libraries (about 4 ms of a 9 ms start on a
# virtual machine).  Static twins of the libraries are made from the same
# objects; the programs compile against the usual targets (an object
# library carries their include paths) and link only the twins.
add_library(nlk_topocfg_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:topocfg>)
add_library(nlk_tuqdb_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:tuqdb>)
add_library(nlk_gvyr_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:gvyr>)
add_library(nlk_cfgbase_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:cfgbase>)
add_library(nlk_safefile_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:nlk_safefile>)
target_link_libraries(nlk_tuqdb_static INTERFACE sqlite3 Threads::Threads)
target_link_libraries(nlk_topocfg_static INTERFACE nlk_tuqdb_static)
target_link_libraries(nlk_gvyr_static INTERFACE nlk_cfgbase_static nlk_topocfg_static tirpc)
target_link_libraries(nlk_cfgbase_static INTERFACE nlk_gvyr_static nlk_topocfg_static nlk_tuqdb_static)

function(nlk_static_client name)
  cmake_parse_arguments(C "" "" "SOURCES;USES;LINK" ${ARGN})
  add_library(${name}_objs OBJECT ${C_SOURCES})
  target_link_libraries(${name}_objs PRIVATE ${C_USES})
  add_executable(${name} $<TARGET_OBJECTS:${name}_objs>)
  # The memory-checking build cannot link statically (the sanitizer
  # runtime needs the dynamic loader).
  if(NOT CL_SANITIZE)
    target_link_options(${name} PRIVATE -static)
  endif()
  # Nothing to search for at run time.
  set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH TRUE INSTALL_RPATH "")
  target_link_libraries(${name} PRIVATE ${C_LINK})
endfunction()

nlk_static_client(hostcmd_run SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hostcmd_run.cpp
  USES cfgbase topocfg clpaths LINK nlk_cfgbase_static)
nlk_static_client(hostpreset_run SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hostcmd_run.cpp
  USES cfgbase topocfg clpaths LINK nlk_cfgbase_static)
target_compile_definitions(hostpreset_run_objs PRIVATE HOSTCMD_PRESET=1)
install(TARGETS hostcmd_run hostpreset_run RUNTIME DESTINATION /usr/kw/sbin/cluster/utilities)

add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests/services ${CMAKE_CURRENT_BINARY_DIR}/tests_services)

nlk_static_client(file_transfer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer.cpp
  USES nlk_safefile cfgbase topocfg clpaths LINK nlk_safefile_static nlk_cfgbase_static)
install(TARGETS file_transfer RUNTIME DESTINATION /usr/kw/sbin/cluster/utilities)
