# cmake -DSOURCES=<file listing the test sources> -DEXCLUDE=<header> -DOUT=<names file> -P names.cmake
#
# The fixed names the tests and benchmarks use directly below "/tmp",
# "/var/tmp" and "/dev/shm": every such name in their sources ("/tmp/name",
# "/tmp" / "name"), first component only; "name/" for one that a source
# uses as a directory ("/tmp/name/more", "/tmp" / "name" / ...).  Left out: the product's own names
# there (EXCLUDE, the paths header), which the tests of the product's
# refusals take over themselves, the names a test's command run as another
# user lays there itself, and mkstemp/mkdtemp templates.
set(dirs "(/tmp|/var/tmp|/dev/shm)")
set(name "[A-Za-z0-9._+-]+")
# The names `text` uses below one of those directories, written straight on
# ("/tmp/name") or joined ("/tmp" / "name"), each followed by what the tail
# patterns say (nothing for any use, a "/" for a use as a directory).
function(names_followed_by text direct_tail joined_tail out)
  set(found "")
  string(REGEX MATCHALL "${dirs}/${name}${direct_tail}" direct "${text}")
  foreach(m IN LISTS direct)
    string(REGEX REPLACE "^${dirs}/(${name}).*$" "\\2" n "${m}")
    list(APPEND found "${n}")
  endforeach()
  string(REGEX MATCHALL "\"${dirs}\"[ )]*/ *\"${name}${joined_tail}" joined "${text}")
  foreach(m IN LISTS joined)
    string(REGEX REPLACE "^.*\"(${name})${joined_tail}$" "\\1" n "${m}")
    list(APPEND found "${n}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
function(names_in text out)
  names_followed_by("${text}" "" "" found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
function(dir_names_in text out)
  names_followed_by("${text}" "/[A-Za-z0-9._+*$%{-]" "\"[ )]*/" found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(READ "${EXCLUDE}" product)
names_in("${product}" excluded)
file(STRINGS "${SOURCES}" files)
set(all "")
set(dirnames "")
set(own "")
foreach(f IN LISTS files)
  file(READ "${f}" text)
  names_in("${text}" found)
  list(APPEND all ${found})
  dir_names_in("${text}" found_dirs)
  list(APPEND dirnames ${found_dirs})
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
# A name used as a directory anywhere gets a directory's objects: a file's
# there would make a test's writes below it fail, and show nothing.
set(shown "")
foreach(n IN LISTS all)
  list(FIND dirnames "${n}" at)
  if(at GREATER -1)
    list(APPEND shown "${n}/")
  else()
    list(APPEND shown "${n}")
  endif()
endforeach()
list(JOIN shown "\n" lines)
file(WRITE "${OUT}.new" "# ${count} fixed names of the tests' sources (made by names.cmake)\n${lines}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
