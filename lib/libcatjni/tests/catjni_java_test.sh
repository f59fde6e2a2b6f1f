#!/bin/sh
# catjni_java_test.sh <library folder> <classes> <java> utf8|latin1 <work folder>
# Makes the catalogues with gencat, writes the case table and runs the Java
# test program with -Xcheck:jni; fails on any JNI check message.
set -eu
lib=$1 classes=$2 java=$3 charset=$4 work=$5
rm -rf "$work" && mkdir -p "$work" && cd "$work"
# Set 1: plain texts and UTF-8 bytes ("Grüße").
printf '$set 1\n1 Hello\n2 Hallo\n3 Gr\303\274\303\237e\n' > test.msg
LC_ALL=C.UTF-8 gencat "$work/test.cat" test.msg  # the texts are UTF-8 bytes: the C locale refuses them
tab=$(printf '\t')
if [ "$charset" = utf8 ]; then
  opts="" ; export LANG=C.UTF-8
  gruesse='Gr\u00fc\u00dfe'
else
  opts="-Dfile.encoding=ISO-8859-1" ; export LANG=C
  gruesse='Gr\u00c3\u00bc\u00c3\u009fe'
fi
{
  echo "# catalogue${tab}set${tab}number${tab}default${tab}expected"
  echo "$work/test.cat${tab}1${tab}2${tab}dflt${tab}Hallo"
  echo "$work/test.cat${tab}1${tab}1${tab}dflt${tab}Hello"
  echo "$work/no_such.cat${tab}1${tab}2${tab}the default${tab}the default"
  echo "no_such_catalogue${tab}1${tab}2${tab}the default${tab}the default"
  echo "$work/test.cat${tab}1${tab}9${tab}missing${tab}missing"
  echo "$work/test.cat${tab}7${tab}1${tab}no set${tab}no set"
  echo "$work/test.cat${tab}1${tab}9${tab}${tab}"
  echo "$work/test.cat${tab}1${tab}3${tab}x${tab}$gruesse"
  echo "test${tab}1${tab}2${tab}by NLSPATH${tab}Hallo"
  # A null catalogue or default text (written \null) throws.
  printf '%s\n' "\\null${tab}1${tab}2${tab}the default${tab}<NullPointerException>" \
    "$work/test.cat${tab}1${tab}2${tab}\\null${tab}<NullPointerException>" \
    "\\null${tab}1${tab}2${tab}\\null${tab}<NullPointerException>"
} > cases.tsv
export NLSPATH="$work/%N.cat"
# -XX:-UsePerfData: the virtual machine leaves no "hsperfdata" folder in
# the machine's "/tmp".
"$java" -XX:-UsePerfData -Xcheck:jni $opts -Djava.library.path="$lib" -cp "$classes" libcatjni.CatalogTest cases.tsv \
  > out.txt 2> err.txt || { cat out.txt err.txt; exit 1; }
cat out.txt
# -Xcheck:jni reports on standard error (and as WARNING lines on standard
# output): none may appear.
if grep -e 'WARNING' -e 'FATAL' err.txt out.txt; then
  echo "JNI check messages above"; exit 1
fi
