#!/usr/bin/env bash
# Set-up quiets only the services of the packages it installs itself: with
# rpcbind, exim4 and lighttpd installed and enabled before it runs, it leaves
# them enabled; when it installs some of them, it masks and disables those
# and no other, and apt's start policy refuses only those meanwhile.
#
# The real scripts/setup.sh runs inside a private mount namespace whose /etc,
# /usr, /var and /srv are in-memory overlays and whose /tmp is an empty one
# of its own, so nothing it does to services reaches the machine; cmake and
# apt-get are stand-ins (no build, no download), and so is dpkg-query: every
# package is installed, but in the second case rpcbind and lighttpd are
# missing.  Set-up's other work is stood in for, not its services' handling:
# what the machine has installed and how fast it runs set-up's many small
# programs change nothing here.
# Usage: setup_services_test.sh <source dir>
# Exit 77 (skipped) without root or without the three packages.
set -euo pipefail
src=$(cd "$1" && pwd)
# Nothing run here as root follows a TMPDIR of the caller's.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR

if [ -z "${SETUP_SERVICES_TEST_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root; skipped"; exit 77; }
  for p in rpcbind exim4-daemon-light lighttpd; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      { echo "$p is not installed; skipped"; exit 77; }
  done
  command -v update-rc.d >/dev/null || { echo "no update-rc.d; skipped"; exit 77; }
  SETUP_SERVICES_TEST_INSIDE=1 exec unshare --mount --propagation unchanged bash "$0" "$@"
fi

# ---- inside the private mount namespace ----------------------------------
# Nothing mounted here may reach the machine: / made private with all below
# it, or, where / is no mount point (a chroot), every visible mount.
if ! mount --make-rprivate / 2>/dev/null; then
  awk '{print $5}' /proc/self/mountinfo | while read -r m; do mount --make-private "$m" 2>/dev/null || true; done
fi
mount -t tmpfs setupcheck /mnt
for dir in /etc /usr /var /srv; do
  mkdir -p "/mnt$dir/upper" "/mnt$dir/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=/mnt$dir/upper,workdir=/mnt$dir/work" "$dir"
done
# Nothing of the machine's "/tmp" (another user's links) shows here.
mount -t tmpfs -o mode=1777 setupcheck /tmp

work=/srv/setupcheck
mkdir -p "$work/scripts" "$work/bin"
cp "$src/scripts/setup.sh" "$src/scripts/setup_services.sh" "$work/scripts/"
# Stand-ins: cmake builds nothing; apt-get installs nothing but records how
# apt's start policy answers for each service meanwhile; dpkg-query, asked
# for one package's status as set-up asks, reports the packages of $MISSING
# as not installed and every other one as installed.
cat > "$work/bin/cmake" <<'EOF'
#!/bin/sh
exit 0
EOF
cat > "$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >> /srv/setupcheck/apt.log
[ "$1" = install ] || exit 0
for s in rpcbind exim4 exim4-base lighttpd ssh; do
  /usr/sbin/policy-rc.d "$s" start; echo "policy $s $?" >> /srv/setupcheck/apt.log
done
EOF
cat > "$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for last; do :; done
case " $MISSING " in *" $last "*) echo "dpkg-query: no packages found matching $last" >&2; exit 1 ;; esac
[ "$1 $2" = '-W -f=${Status}' ] && [ $# -eq 3 ] || exec /usr/bin/dpkg-query "$@"
printf 'install ok installed'
EOF
chmod 755 "$work/bin/"*

# The three services installed and enabled at boot, as a machine that runs
# them has them (whatever this machine's own settings are).
enable_all() {
  local unit
  for unit in rpcbind.service rpcbind.socket exim4.service exim4-base.service exim4-base.timer lighttpd.service; do
    [ "$(readlink "/etc/systemd/system/$unit" 2>/dev/null)" = /dev/null ] && rm -f "/etc/systemd/system/$unit"
  done
  for s in rpcbind exim4 lighttpd; do
    update-rc.d "$s" defaults >/dev/null 2>&1
    update-rc.d "$s" enable >/dev/null 2>&1
  done
  systemctl --root=/ --quiet enable rpcbind.socket exim4-base.timer >/dev/null 2>&1 || true
}
# The boot-time state of the services: rc links and systemd links.
state() {
  find /etc/rc?.d /etc/systemd/system \( -type l -o -type f \) -printf '%p -> %l\n' | sort
}
run_setup() {
  rm -f "$work/apt.log"
  (cd "$work" && MISSING="$1" PATH="$work/bin:$PATH" bash scripts/setup.sh > "$work/setup.out" 2>&1) ||
    { echo "setup.sh failed:"; cat "$work/setup.out"; exit 1; }
}

rc=0
fail() { echo "FAIL: $*"; rc=1; }

enable_all
before=$(state)
policy_before=$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo none)
grep -q 'rcS.d/S[0-9]*rpcbind\b' <<< "$before" || fail "the fixture did not enable rpcbind"
grep -q 'rc2.d/S[0-9]*exim4\b' <<< "$before" || fail "the fixture did not enable exim4"
grep -q 'rc2.d/S[0-9]*lighttpd\b' <<< "$before" || fail "the fixture did not enable lighttpd"
grep -q 'wants/lighttpd.service -> ' <<< "$before" || fail "the fixture did not enable lighttpd.service"

echo "== case 1: the three packages installed and enabled before set-up"
run_setup ""
after=$(state)
if [ "$before" != "$after" ]; then
  fail "set-up changed the services' boot state:"
  diff <(echo "$before") <(echo "$after") || true
fi
[ ! -e "$work/apt.log" ] || fail "set-up ran apt-get with every package present"
echo "boot state unchanged: $(grep -c -E 'rpcbind|exim4|lighttpd' <<< "$after") links of the three services as they were"

echo "== case 2: set-up installs rpcbind and lighttpd, exim4 was there"
run_setup "rpcbind lighttpd"
after=$(state)
for unit in rpcbind.service rpcbind.socket lighttpd.service; do
  grep -qx "/etc/systemd/system/$unit -> /dev/null" <<< "$after" || fail "$unit not masked"
done
grep -q "rcS.d/S[0-9]*rpcbind\b" <<< "$after" && fail "rpcbind still started at boot (rcS.d)"
grep -q "rc2.d/S[0-9]*lighttpd\b" <<< "$after" && fail "lighttpd still started at boot (rc2.d)"
if [ "$(grep exim4 <<< "$before")" != "$(grep exim4 <<< "$after")" ]; then
  fail "set-up changed exim4, which it did not install:"
  diff <(grep exim4 <<< "$before") <(grep exim4 <<< "$after") || true
fi
grep -q "^apt-get install .*rpcbind.*lighttpd" "$work/apt.log" || fail "apt-get was not asked to install the two"
# The two new ones refused; the others as the policy in place decides.
for s in rpcbind lighttpd exim4 exim4-base ssh; do
  case $s in
    rpcbind|lighttpd) want=101 ;;
    *) want=0; [ ! -x /usr/sbin/policy-rc.d ] || { /usr/sbin/policy-rc.d "$s" start >/dev/null 2>&1 || want=$?; } ;;
  esac
  grep -qx "policy $s $want" "$work/apt.log" ||
    fail "apt's start policy for $s during the install: expected $want, got: $(grep "^policy $s " "$work/apt.log")"
done
[ "$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo none)" = "$policy_before" ] ||
  fail "the start policy was not put back as it was"
echo "masked: $(grep -- '-> /dev/null' <<< "$after" | sed 's| ->.*||; s|.*/||' | paste -sd' ')"
echo "exim4's links as they were: $(grep -c exim4 <<< "$after")"
exit $rc
