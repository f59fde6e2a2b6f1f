#!/usr/bin/env bash
# Installs the Debian packages the system needs (only those missing), then
# builds it and installs it into the staging tree build/stage.
# Run as root from the repository's root.  Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libsqlite3-dev libtirpc-dev libssl-dev libcrypt-dev
  libgtest-dev libgmock-dev
  ksh iproute2 procps util-linux valgrind netbase
  openssh-server openssh-client
  rsync
  rpcbind
  exim4-daemon-light bsd-mailx
  lighttpd
  chromium
  curl
  libpng-dev
  fonts-dejavu-core
  openjdk-17-jdk-headless
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# openssh is there for the remote benchmark only, which runs sshd inside a
# simulated node: an sshd newly installed here never runs on the machine itself.
if [[ " ${missing[*]} " == *" openssh-server "* ]]; then
  mkdir -p /etc/ssh
  touch /etc/ssh/sshd_not_to_be_run
fi
# rpcbind is there for the resource-group RPC tests only, which start it
# inside a simulated node (each node has its own /run and network): it must
# never run on the machine itself.  The mail system (exim4 with its default
# local-delivery configuration, and "/usr/bin/mail") is there for the
# notification sender's e-mail tests, which deliver through exim's sendmail
# interface without any daemon: no exim daemon ever runs here either.  While
# apt installs them a policy refuses to start either (a policy already in
# place keeps deciding for every other service); afterwards their systemd
# units are masked and their init scripts disabled, so that no later boot
# starts them.
rpc_policy_saved=""
restore_policy() {
  rm -f /usr/sbin/policy-rc.d
  if [ -n "$rpc_policy_saved" ]; then mv "$rpc_policy_saved" /usr/sbin/policy-rc.d; fi
}
never_started=false
[[ " ${missing[*]} " == *" rpcbind "* || " ${missing[*]} " == *" exim4-daemon-light "* ]] && never_started=true
# lighttpd serves the web tests only, started inside a simulated node.
[[ " ${missing[*]} " == *" lighttpd "* ]] && never_started=true
if $never_started; then
  if [ -e /usr/sbin/policy-rc.d ]; then
    rpc_policy_saved=/usr/sbin/policy-rc.d.orvexcluster-saved
    mv /usr/sbin/policy-rc.d "$rpc_policy_saved"
  fi
  printf '#!/bin/sh\ncase "$1" in rpcbind*|exim4*|lighttpd*) exit 101 ;; esac\n%s\nexit 0\n' \
    "${rpc_policy_saved:+exec $rpc_policy_saved \"\$@\"}" > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap restore_policy EXIT
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if $never_started; then
  restore_policy
  trap - EXIT
fi
if [ -d /etc/systemd/system ]; then
  for unit in rpcbind.service rpcbind.socket exim4.service exim4-base.service exim4-base.timer \
      lighttpd.service; do
    [ "$(readlink "/etc/systemd/system/$unit" 2>/dev/null)" = /dev/null ] ||
      ln -sf /dev/null "/etc/systemd/system/$unit"
  done
fi
for service in rpcbind exim4 lighttpd; do
  if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$service" ]; then
    update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done

# Simulated nodes and the two-node tests run programs of the build tree
# inside nodes that have /tmp, /var, /run, /root and /home of their own, so
# the build tree must not live below those, and unprivileged test processes
# must reach it: a checkout there builds in /srv/orvexcluster-build and
# "build" points to it.
builddir="$PWD/build"
case "$(pwd -P)/" in
  /tmp/*|/var/*|/run/*|/root/*|/home/*)
    builddir="/srv/orvexcluster-build/$(pwd -P | tr / _)"
    (umask 022; mkdir -p "$builddir")
    if [ ! -L build ]; then rm -rf build; ln -s "$builddir" build; fi
    ;;
esac

jobs=$(nproc)
cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$builddir" -j"$jobs"
rm -rf "$builddir/stage"
DESTDIR="$builddir/stage" cmake --install "$builddir" >/dev/null
echo "built; installed tree in build/stage"
