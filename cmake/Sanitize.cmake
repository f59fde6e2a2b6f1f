# The memory-checking build (-DCL_SANITIZE=ON, in a build folder of its own):
# everything compiled with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# libtopocfg replaces six string functions for the whole process (NULL
# tolerance, its own strncpy terminator) and the system's code relies on
# them; the AddressSanitizer runtime defines the same six as checking
# wrappers.  Whichever comes first in an executable's library list wins, so
# executables link the sanitizer runtimes last, after libtopocfg, rather than
# first as the compiler driver would put them.  libtopocfg's own functions
# are instrumented like the rest, so the string copies are still checked.
# The runtimes' link-order check is switched off by the default options that
# every executable carries (cl_sanitize_defaults.cpp).
set(CL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=nonnull-attribute
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_compile_options(${CL_SANITIZE_FLAGS})
string(JOIN " " CMAKE_SHARED_LINKER_FLAGS ${CMAKE_SHARED_LINKER_FLAGS} ${CL_SANITIZE_FLAGS})

# Passing NULL to the replaced string functions is their documented use, so
# the check of the C library's nonnull declarations is off.
#
# The default options, compiled once at configure time so that every link
# can name the object.
set(CL_SANITIZE_DEFAULTS_OBJ ${CMAKE_BINARY_DIR}/cl_sanitize_defaults.o)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -c -O1 -fPIC ${CMAKE_SOURCE_DIR}/cmake/cl_sanitize_defaults.cpp
          -o ${CL_SANITIZE_DEFAULTS_OBJ}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot compile cmake/cl_sanitize_defaults.cpp")
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES
      "${CMAKE_${lang}_STANDARD_LIBRARIES} ${CL_SANITIZE_DEFAULTS_OBJ} -Wl,--push-state,--no-as-needed -lasan -lubsan -Wl,--pop-state")
endforeach()

# The targets the sanitizer pass runs: cl_add_gtest adds the unit and
# command test binaries (with what they depend on) to `sanitize_tests`, and
# every program that a plain add_test runs (the fuzz seed runs) joins too.
add_custom_target(sanitize_tests)
# The labels are set after add_test, so the check waits for the end of the
# test's directory.
function(cl_sanitize_take_test name)
  set(program "${ARGN}")
  get_test_property(${name} LABELS labels)
  if(program AND TARGET ${program} AND ("unit" IN_LIST labels OR "command" IN_LIST labels))
    add_dependencies(sanitize_tests ${program})
  endif()
endfunction()
function(add_test)
  _add_test(${ARGV})
  cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGV})
  if(T_NAME AND T_COMMAND)
    list(GET T_COMMAND 0 program)
    # A deferred call's arguments are read when it runs: bake them in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL cl_sanitize_take_test [[${T_NAME}]] [[${program}]])")
  endif()
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/cl_sanitize_defaults.cpp)
