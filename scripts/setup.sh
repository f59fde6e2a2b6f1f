#!/usr/bin/env bash
# Installs the Debian packages the system needs (only those missing), then
# builds it and installs it into the staging tree build/stage.
# Run as root from the repository's root.  Idempotent.
#
#   bash scripts/setup.sh          everything: the tests, benchmarks and fuzz
#                                  targets and the packages they use
#   bash scripts/setup.sh --demo   only what the main job (scripts/demo.sh)
#                                  runs: the installed system and the cluster
#                                  simulator, and the packages they need
#
# Both build in build/ (the build option BUILD_TESTING says which), so either
# may follow the other.  Package and compiler output goes to build/setup.log;
# the terminal gets one line per phase with its time.
set -euo pipefail
cd "$(dirname "$0")/.."
# Root's compilers and tests keep their temporary files in folders of
# root's own: a TMPDIR of the caller's (a folder another user may own, whose
# entries that user can swap) is not followed.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR

demo=false
case "${1:-}" in
  --demo) demo=true ;;
  "") ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

# What the main job needs: the compiler and the libraries the system links,
# "ip" for the simulated nodes' networks, /etc/services, and ksh, the shell
# the node communication daemon runs a remote command with; perl, which
# the build's command reference generator and the walk-through test run.
packages=(
  build-essential cmake pkg-config
  libsqlite3-dev libtirpc-dev libssl-dev libcrypt-dev
  iproute2 procps util-linux netbase ksh
  perl
)
# What the tests and benchmarks need besides.
$demo || packages+=(
  libgtest-dev libgmock-dev
  valgrind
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
mkdir -p "$builddir"
log="$builddir/setup.log"
: > "$log"
shown_log="build/setup.log"

# phase <text> <command...>: runs the command with its output in the log and
# shows "<text> … <time> (log: build/setup.log)"; on failure the log's end.
phase() {
  local text=$1; shift
  local start=$SECONDS rc=0
  printf '%s … ' "$text"
  echo "==== $text" >> "$log"
  "$@" >> "$log" 2>&1 || rc=$?
  local took=$((SECONDS - start))
  if [ "$took" -ge 60 ]; then took="$((took / 60)) min $((took % 60)) s"; else took="$took s"; fi
  if [ "$rc" -ne 0 ]; then
    printf 'failed after %s (log: %s):\n' "$took" "$shown_log"
    { grep -m 10 -E ': error:|CMake Error|^E: ' "$log" || tail -n 20 "$log"; } | sed 's/^/  /'
    exit "$rc"
  fi
  printf '%s (log: %s)\n' "$took" "$shown_log"
}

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
# Some packages bring services that must never run on the machine itself
# (scripts/setup_services.sh says which and why).  While apt installs them a
# policy refuses to start them (a policy already in place keeps deciding for
# every other service); afterwards the units of those this run installed
# are masked and their init scripts disabled, so that no later boot starts
# them.  Those that were installed before are left as they are.
. scripts/setup_services.sh
mapfile -t quieted < <(new_never_run_packages "${missing[@]}")
rpc_policy_saved=""
restore_policy() {
  rm -f /usr/sbin/policy-rc.d
  if [ -n "$rpc_policy_saved" ]; then mv "$rpc_policy_saved" /usr/sbin/policy-rc.d; fi
}
if [ ${#quieted[@]} -gt 0 ]; then
  if [ -e /usr/sbin/policy-rc.d ]; then
    rpc_policy_saved=/usr/sbin/policy-rc.d.orvexcluster-saved
    mv /usr/sbin/policy-rc.d "$rpc_policy_saved"
  fi
  policy_rc_d "$rpc_policy_saved" "${quieted[@]}" > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap restore_policy EXIT
fi
install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  echo "installing: ${missing[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}
if [ ${#missing[@]} -gt 0 ]; then
  phase "installing ${#missing[@]} packages" install_packages
else
  echo "packages: all present"
fi
if [ ${#quieted[@]} -gt 0 ]; then
  restore_policy
  trap - EXIT
  quiet_services "${quieted[@]}"
fi

jobs=$(nproc)
testing=ON
$demo && testing=OFF
phase "configuring (tests $testing)" \
  cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$testing
phase "building on $jobs cores" cmake --build "$builddir" -j"$jobs"
rm -rf "$builddir/stage"
phase "installing into build/stage" env DESTDIR="$builddir/stage" cmake --install "$builddir"
