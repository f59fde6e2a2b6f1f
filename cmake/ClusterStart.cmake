# How a program starts: the one-shot commands link the system's own
# libraries and their dependencies statically.
#
# A one-shot command is mostly its start: with the core library, the object
# database and the controller client as shared libraries, the dynamic loader
# maps eight objects, relocates them and the kernel faults their pages in,
# which costs about twice what the command itself then does.  A program
# marked with cl_static_start() is linked as a static position-independent
# executable (ASLR and RELRO kept): no dynamic loader, no shared objects.
#
# The libraries of the system that are shared (libtopocfg, libtuqdb,
# libtuq) are each built twice from the same objects: the shared library
# `<name>_so`, which is installed and which everything else loads, and the
# archive `<name>_static`, which only static programs link.  Programs and
# libraries name neither: they link `<name>`, an interface target that
# resolves to the archive for a program marked static and to the shared
# library otherwise (cl_dual_library).
#
# The core library's string functions still replace the C library's in the
# whole process: its archive comes ahead of the C library on every link
# line, so the linker binds the names to its definitions, the C library's
# own calls of them included (topocfg_strfuncs_static_test runs the string
# cases in such a program).
#
# The memory-checking build links nothing statically (its runtime needs the
# dynamic loader); CL_STATIC_START=OFF does the same for any build.

option(CL_STATIC_START "Link the one-shot commands statically (faster start)" ON)
if(CL_SANITIZE)
  set(CL_STATIC_START OFF CACHE BOOL "" FORCE)
endif()

# True while the program being linked is marked static.
set(CL_STATIC_HEAD "$<BOOL:$<TARGET_PROPERTY:CL_STATIC_START>>")

# cl_dual_library(<name>): <name>_so (a SHARED library target already
# defined, OUTPUT_NAME <name>) gets its archive twin <name>_static and the
# interface target <name> that picks one of them by the program being
# linked.  The twin's own dependencies are declared by the caller with
# target_link_libraries(<name>_static INTERFACE ...), naming archives or
# plain library names (a static link cannot take an imported shared
# library).
function(cl_dual_library name)
  add_library(${name}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${name}_so>)
  set_target_properties(${name}_static PROPERTIES OUTPUT_NAME ${name}_static)
  target_include_directories(${name}_static INTERFACE
    $<TARGET_PROPERTY:${name}_so,INTERFACE_INCLUDE_DIRECTORIES>)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE $<IF:${CL_STATIC_HEAD},${name}_static,${name}_so>)
endfunction()

# cl_static_start(<target>...): the programs start without the dynamic
# loader (see above); nothing happens while CL_STATIC_START is off.
function(cl_static_start)
  if(NOT CL_STATIC_START)
    return()
  endif()
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES CL_STATIC_START ON
      SKIP_BUILD_RPATH TRUE INSTALL_RPATH "")
    # Each program carries its own copy of the libraries: unused sections
    # dropped and the debugging sections compressed keep it at about 5 MB
    # rather than 9.
    target_link_options(${target} PRIVATE -static-pie LINKER:--gc-sections LINKER:--compress-debug-sections=zlib)
  endforeach()
endfunction()

# cl_dual_external(<name> <imported target> <library name>): the interface
# target <name> for an outside library: the imported (shared) target, or
# `-l<library name>` (its archive) for a program marked static; the include
# folders of the imported target in both cases.
function(cl_dual_external name imported libname)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} INTERFACE $<IF:${CL_STATIC_HEAD},${libname},${imported}>)
endfunction()

# The ONC RPC library (libtirpc), for the object-database client and the
# cluster manager's RPC client.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET GLOBAL libtirpc)
cl_dual_external(cl_tirpc PkgConfig::TIRPC tirpc)
