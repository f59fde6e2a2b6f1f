# cmake -DSOURCES=<file listing the test sources> -DEXCLUDE=<header> -DOUT=<names file> -P names.cmake
#
# The fixed names the tests and benchmarks use directly below "/tmp",
# "/var/tmp" and "/dev/shm": every such name in their sources ("/tmp/name",
# "/tmp" / "name"), first component only.  Left out: the product's own names
# there (EXCLUDE, the paths header), which the tests of the product's
# refusals take over themselves, the names a test's command run as another
# user lays there itself, and mkstemp/mkdtemp templates.
set(dirs "(/tmp|/var/tmp|/dev/shm)")
set(name "[A-Za-z0-9._+-]+")
function(names_in text out)
  set(found "")
  string(REGEX MATCHALL "${dirs}/${name}" direct "${text}")
  foreach(m IN LISTS direct)
    string(REGEX REPLACE "^${dirs}/" "" n "${m}")
    list(APPEND found "${n}")
  endforeach()
  string(REGEX MATCHALL "\"${dirs}\"[ )]*/ *\"${name}" joined "${text}")
  foreach(m IN LISTS joined)
    string(REGEX REPLACE "^.*\"(${name})$" "\\1" n "${m}")
    list(APPEND found "${n}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(READ "${EXCLUDE}" product)
names_in("${product}" excluded)
file(STRINGS "${SOURCES}" files)
set(all "")
set(own "")
foreach(f IN LISTS files)
  file(READ "${f}" text)
  names_in("${text}" found)
  list(APPEND all ${found})
  # A name that a test's command run as another user lays itself is that
  # user's own object: the watcher, the same user, taking it first would
  # only make the test's own step fail.
  # (The statement that runs it: up to its ';'.)
  string(REGEX MATCHALL "(otheruser::command|as_user |kNobody|kAsNobody|kAsWww)[^;]*" as_other "${text}")
  foreach(statement IN LISTS as_other)
    names_in("${statement}" planted)
    list(APPEND own ${planted})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES all)
list(FILTER all EXCLUDE REGEX "^\\.\\.?$|XXX")
if(excluded)
  list(REMOVE_ITEM all ${excluded})
endif()
if(own)
  list(REMOVE_ITEM all ${own})
endif()
list(SORT all)
list(LENGTH all count)
list(JOIN all "\n" lines)
file(WRITE "${OUT}.new" "# ${count} fixed names of the tests' sources (made by names.cmake)\n${lines}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
