#!/usr/bin/env bash
# The fault campaign: faults made the rule on the built system, each part
# printing its figures.  Its tests carry the CTest label `soak`, which the
# test command (scripts/test.sh) leaves out.  Run as root after
# scripts/setup.sh; logs go to build/soak/.
#
#   1  links cut under load on eight simulated nodes
#   2  daemons killed mid-work (verification, collection push, keys)
#   3  every writing configuration command killed at random moments
#   4  writers on full file systems
#   5  long fuzz runs under AddressSanitizer and UndefinedBehaviorSanitizer
#
# Lengths (environment):
#   SOAK_PARTS             parts to run, default "1 2 3 4 5"
#   SOAK_CUTS              link cuts of part 1, default 100
#   SOAK_DAEMON_KILLS      kills of each kind in part 2, default 20
#   CLSOAK_KILLS_PER_STEP  kills of each writing step in part 3, default 4
#   SOAK_FUZZ_RUNS         executions of each fuzz target, default 10000000
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out="$root/build/soak"   # logs; the fuzz corpora stay and grow from run to run
mkdir -p "$out"
jobs=$(nproc)
rc=0
export SOAK_CUTS=${SOAK_CUTS:-100} SOAK_DAEMON_KILLS=${SOAK_DAEMON_KILLS:-20}
export CLSOAK_KILLS_PER_STEP=${CLSOAK_KILLS_PER_STEP:-4}
fuzz_runs=${SOAK_FUZZ_RUNS:-10000000}

now() { date +%s; }

# ctest over the tests matching $2 (of the label soak unless $4 names
# another), log in $out/$1.log; the figure lines the tests print
# ("soak: ...") are shown.
soak_tests() {
  local name=$1 regex=$2 parallel=${3:-1} label=${4:-soak}
  local t0
  t0=$(now)
  if ! ctest --test-dir build -L "$label" -R "$regex" -j"$parallel" --timeout 7200 -V >"$out/$name.log" 2>&1; then
    echo "   FAILED: see $out/$name.log"
    grep -E '^[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*' "$out/$name.log" | head -20
    rc=1
  fi
  grep -ohE 'soak: .*' "$out/$name.log" | sed 's/^/   /'
  if grep -q 'No tests were found' "$out/$name.log"; then
    echo "   no such tests: $regex"
    rc=1
  fi
  echo "   $(( $(now) - t0 )) s"
}

part1() {
  echo "== 1. link cuts under load ($SOAK_CUTS cuts)"
  soak_tests part1 'LinkCutsUnderLoad'
}

part2() {
  echo "== 2. daemons killed mid-work ($SOAK_DAEMON_KILLS of each kind)"
  soak_tests part2 'soak_daemon_kill'
}

part3() {
  echo "== 3. writing commands killed ($CLSOAK_KILLS_PER_STEP kills of each writing step)"
  export CLSOAK_REPORT="$out/part3.kills"
  : >"$CLSOAK_REPORT"
  soak_tests part3 'GoldenCase.SurvivesKills' "$jobs"
  awk '{ kills += $2; writers += $4; completed += $6; cases++ }
       END { printf "   soak: %d kills in %d cases (%d writing steps, %d commands): %d left the new objects, %d the old\n",
                    kills, cases, writers, commands, completed, kills - completed }' \
    commands="$(awk '{ split($8, p, "/"); print p[1] }' "$CLSOAK_REPORT" | sort -u | wc -l)" "$CLSOAK_REPORT"
  unset CLSOAK_REPORT
}

part4() {
  echo "== 4. full file systems"
  # The writers' full-disk tests of the ordinary suites: the repository,
  # the key file, the verification's run directories.
  soak_tests part4 'DiskFull|FailedWriteLeavesTheOldKey|FullFileSystem|FullDisk' "$jobs" 'unit|command|node|soak'
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$out/part4.log" | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /   /'
}

# The fuzz targets: every cl_add_fuzz of the tree, with its seed folder.
fuzz_targets() {
  grep -rl --include=CMakeLists.txt 'cl_add_fuzz(' usr lib platform | while read -r f; do
    local dir
    dir=$(dirname "$f")
    tr '\n' ' ' <"$f" | grep -oE 'cl_add_fuzz\([a-z_]+ [^)]*SEEDS [^ )]+' |
      sed -E 's/cl_add_fuzz\(([a-z_]+) .*SEEDS ([^ )]+)/\1 \2/' |
      while read -r target seeds; do echo "$target $dir/$(dirname "$seeds")"; done
  done
}

part5() {
  echo "== 5. fuzz targets, $fuzz_runs executions each"
  local t0
  t0=$(now)
  # libFuzzer with clang (Debian's clang and libclang-rt-14-dev) where a
  # target builds, else its plain driver from the memory-checking build
  # (AddressSanitizer and UndefinedBehaviorSanitizer too) over its seeds.
  local clang=yes
  if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'ok installed'; then
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev; } >/dev/null 2>&1 ||
      clang=no
  fi
  if [ $clang = yes ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" >"$out/part5-build.log" 2>&1 || clang=no
  fi
  local targets=() t pids=()
  mapfile -t targets < <(fuzz_targets)
  for t in "${targets[@]}"; do
    local name=${t%% *} seeds=${t#* } kind=libfuzzer
    if [ $clang = no ] || ! cmake --build build-fuzz -j"$jobs" --target "$name" >>"$out/part5-build.log" 2>&1; then
      kind=plain
      if [ ! -d build-asan ]; then
        cmake -S . -B build-asan -DCL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
          "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" >>"$out/part5-build.log" 2>&1
      fi
      cmake --build build-asan -j"$jobs" --target "$name" >>"$out/part5-build.log" 2>&1
    fi
    local bin
    bin=$(find "$root/build-$([ $kind = plain ] && echo asan || echo fuzz)" -type f -name "$name" -perm -u+x | head -1)
    if [ -z "$bin" ]; then
      echo "   $name: not built ($out/part5-build.log)"
      rc=1
      continue
    fi
    local corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    (
      if [ $kind = libfuzzer ]; then
        "$bin" -runs="$fuzz_runs" -print_final_stats=1 -rss_limit_mb=2048 \
          -artifact_prefix="$out/$name-" "$corpus" "$root/$seeds" >"$out/$name.log" 2>&1
      else
        "$bin" "$root/$seeds"/* >"$out/$name.log" 2>&1
      fi
    ) &
    pids+=("$!:$name:$kind")
  done
  local p
  for p in "${pids[@]}"; do
    local pid=${p%%:*} rest=${p#*:}
    local name=${rest%%:*} kind=${rest#*:}
    if wait "$pid"; then
      local runs
      runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$out/$name.log" | grep -oE '[0-9]+$')
      echo "   soak: $name ($kind) clean: ${runs:-the seed files,} executions, corpus of $(find "$out/corpus/$name" -type f | wc -l) inputs"
    else
      echo "   $name ($kind): FAILED ($out/$name.log)"
      tail -30 "$out/$name.log" | sed 's/^/     /'
      rc=1
    fi
  done
  echo "   $(( $(now) - t0 )) s"
}

start=$(now)
for p in ${SOAK_PARTS:-1 2 3 4 5}; do
  "part$p"
done
echo "== soak campaign: $(( $(now) - start )) s, $([ $rc = 0 ] && echo clean || echo FAILURES)"
exit $rc
