# cmake -DNAMES_SCRIPT=<names.cmake> -DWORK=<folder> -P names_test.cmake
#
# The watcher's list of names (names.cmake) from a source that uses fixed
# names as files and as directories, both ways of writing them: a name used
# as a directory anywhere is listed "name/", the others "name".
set(source [=[
std::ofstream("/tmp/pdn_file") << 1;
std::ofstream("/var/tmp/pdn_dir/inner") << 1;
std::ofstream("/dev/shm/pdn_both") << 1;
mkdir("/dev/shm/pdn_both/sub", 0700);
const fs::path joined = fs::path("/tmp") / "pdn_joined_file";
const fs::path below = fs::path("/tmp") / "pdn_joined_dir" / "x";
]=])
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/source_test.cpp" "${source}")
file(WRITE "${WORK}/sources.txt" "${WORK}/source_test.cpp\n")
file(WRITE "${WORK}/paths.h" "")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCES=${WORK}/sources.txt -DEXCLUDE=${WORK}/paths.h
                        -DOUT=${WORK}/names.txt -P ${NAMES_SCRIPT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "names.cmake failed: ${rc}")
endif()
file(STRINGS "${WORK}/names.txt" got REGEX "^[^#]")
set(want "pdn_both/;pdn_dir/;pdn_file;pdn_joined_dir/;pdn_joined_file")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "names listed: ${got}\nexpected: ${want}")
endif()
file(REMOVE_RECURSE "${WORK}")
