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
  ksh iproute2 procps util-linux valgrind
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
rm -rf build/stage
DESTDIR="$PWD/build/stage" cmake --install build >/dev/null
echo "built; installed tree in build/stage"
