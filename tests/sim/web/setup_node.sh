#!/bin/sh
# Prepares a node (or the test sandbox) for the web CGI programs' tests:
# the stand-ins of the outside web programs beside the installed
# portal_run, their control directory (in root's home, the node's or the
# sandbox's own, which no other user reaches: the stand-ins run with
# effective root), and the test users:
#   alice 2001, bob 2002, carol 2003: passwords in /etc/shadow;
#   dave 2004: his hash in /etc/passwd itself.
# Usage: setup_node.sh <folder of this script> <cgi-bin folder>
set -e
here=$1 cgi=$2
rm -rf /root/qdx_standin
mkdir -p "$cgi" /root/qdx_standin /usr/kw/sbin/cluster/etc
chmod 0755 /root/qdx_standin
for p in portal_identity portal_compose; do
  install -m 0755 -o root -g root "$here/standins/$p" "$cgi/$p"
done
uid=2001
for u in alice bob carol dave; do
  if ! getent passwd $u >/dev/null; then
    useradd -M -u $uid -d /nonexistent -s /usr/sbin/nologin $u
  fi
  echo "$u:${u}pw" | chpasswd
  uid=$((uid + 1))
done
# dave: the hash moves into the password database, the shadow file keeps "*".
h=$(awk -F: '$1 == "dave" { print $2 }' /etc/shadow)
awk -F: -v OFS=: -v h="$h" '$1 == "dave" { $2 = h } { print }' /etc/passwd > /etc/passwd.new
cat /etc/passwd.new > /etc/passwd && rm /etc/passwd.new
awk -F: -v OFS=: '$1 == "dave" { $2 = "*" } { print }' /etc/shadow > /etc/shadow.new
cat /etc/shadow.new > /etc/shadow && rm /etc/shadow.new
