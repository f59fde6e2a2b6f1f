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
#      (it installs clang and libclang-rt-14-dev with apt when they are
#      missing, and says so before it does)
#
# Lengths (environment):
#   SOAK_PARTS             parts to run, default "1 2 3 4 5"
#   SOAK_CUTS              link cuts of part 1, default 100
#   SOAK_DAEMON_KILLS      kills of each kind in part 2, default 20
#   CLSOAK_KILLS_PER_STEP  kills of each writing step in part 3, default 4
#   SOAK_FUZZ_RUNS         executions of each fuzz target, default 10000000
set -uo pipefail
cd "$(dirname "$0")/.."
# Root's compilers and tests keep their temporary files in folders of
# root's own: a TMPDIR of the caller's (a folder another user may own, whose
# entries that user can swap) is not followed.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR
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

# Part 5 also reads
#   SOAK_FUZZ_WORKERS  fuzzing processes at once, all at nice 19: 1 to 3,
#                      default 3
#   SOAK_FUZZ_SECONDS  if set, a bound on each target's time; its figure line
#                      then shows the executions reached and their rate
#   SOAK_FUZZ_ONLY     if set, a regex of the target names to run
fuzz_workers=${SOAK_FUZZ_WORKERS:-3}
[ "$fuzz_workers" -ge 1 ] 2>/dev/null && [ "$fuzz_workers" -le 3 ] || fuzz_workers=3
fuzz_seconds=${SOAK_FUZZ_SECONDS:-}

# The fuzz targets: every cl_add_fuzz target configured in build tree $1,
# as "<name> <binary> <seed folder>" lines, read from the seed tests that
# cl_add_fuzz registers (wrappers such as the verification's included).
fuzz_targets() {
  ctest --test-dir "$1" -R '_seeds$' --show-only=json-v1 > "$1/fuzz-tests.json" 2>/dev/null &&
    cmake -DLIST="$1/fuzz-tests.json" -DFORM=fuzz -P "$root/scripts/ctest_list.cmake"
}

# One libFuzzer target over its corpus: $fuzz_workers processes of
# $fuzz_runs / $fuzz_workers executions each, sharing the corpus folder
# (each reloads what the others found).  Prints the figure line; 1 when a
# worker found a fault.
fuzz_one() {
  local name=$1 bin=$2 seeds=$3
  local corpus="$out/corpus/$name" share=$(( (fuzz_runs + fuzz_workers - 1) / fuzz_workers ))
  local t0 w pids=() bad=0 runs=0 n
  mkdir -p "$corpus"
  t0=$(date +%s%N)
  # An undefined-behaviour report stops the worker with its input, as a
  # memory fault does.
  for (( w = 0; w < fuzz_workers; w++ )); do
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 nice -n 19 "$bin" -runs="$share" \
      ${fuzz_seconds:+-max_total_time=$fuzz_seconds} -print_final_stats=1 -rss_limit_mb=2048 \
      -artifact_prefix="$out/$name-" "$corpus" "$seeds" >"$out/$name.$w.log" 2>&1 &
    pids+=("$!")
  done
  for (( w = 0; w < fuzz_workers; w++ )); do
    wait "${pids[$w]}" || bad=1
    n=$(grep -aoE 'stat::number_of_executed_units: *[0-9]+' "$out/$name.$w.log" | grep -oE '[0-9]+$' | tail -1)
    runs=$(( runs + ${n:-0} ))
  done
  local ms=$(( ($(date +%s%N) - t0) / 1000000 + 1 ))
  local verdict=clean
  [ $bad = 0 ] || verdict=FAILED
  echo "   soak: $name (libfuzzer) $verdict: $runs executions in $(( ms / 1000 )) s," \
    "$(( runs * 1000 / ms )) a second ($fuzz_workers workers), corpus of $(find "$corpus" -type f | wc -l) inputs"
  if [ $bad = 1 ]; then
    for (( w = 0; w < fuzz_workers; w++ )); do
      grep -aqE '^==[0-9]+==ERROR|runtime error|invariant broken|deadly signal|Test unit written' "$out/$name.$w.log" ||
        continue
      grep -aE '^==[0-9]+==ERROR|runtime error|invariant broken|SUMMARY|Test unit written' "$out/$name.$w.log" |
        head -8 | sed 's/^/     /'
    done
    return 1
  fi
}

part5() {
  echo "== 5. fuzz targets, $fuzz_runs executions each${fuzz_seconds:+ (at most $fuzz_seconds s each)}"
  local t0
  t0=$(now)
  # libFuzzer with clang (Debian's clang and libclang-rt-14-dev), else the
  # plain drivers of the memory-checking build (AddressSanitizer and
  # UndefinedBehaviorSanitizer too) over their seeds.
  local clang=yes tree=build-fuzz kind=libfuzzer
  if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'ok installed'; then
    # Installed on the machine for good (packages, not a build product):
    # said before it happens, and which packages.
    echo "   installing clang and libclang-rt-14-dev with apt (the fuzzer's compiler; they stay installed)"
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev; } >/dev/null 2>&1 ||
      { clang=no; echo "   could not install them: the plain drivers of the memory-checking build run instead"; }
  fi
  if [ $clang = yes ]; then
    # The whole fuzz tree carries the sanitizers and the fuzzer's coverage
    # marks, so that the libraries a target links are checked and guide the
    # fuzzer as much as the sources compiled into it.  As in the memory-
    # checking build, the C library's nonnull marks are not checked (the
    # catalogue handle is null by design).
    local instrument="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=nonnull-attribute"
    local link="-fsanitize=address,undefined -fno-sanitize=nonnull-attribute"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
      "-DCMAKE_C_FLAGS=$instrument" "-DCMAKE_CXX_FLAGS=$instrument" \
      "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link" >"$out/part5-build.log" 2>&1 || clang=no
  fi
  if [ $clang = no ]; then
    tree=build-asan kind=plain
    cmake -S . -B build-asan -DCL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" >>"$out/part5-build.log" 2>&1
  fi
  local targets=() t
  mapfile -t targets < <(fuzz_targets "$tree" | grep -E "^(${SOAK_FUZZ_ONLY:-.*}) ")
  if [ ${#targets[@]} = 0 ]; then
    echo "   no fuzz targets configured in $tree ($out/part5-build.log)"
    rc=1
    return
  fi
  local names=()
  for t in "${targets[@]}"; do names+=("${t%% *}"); done
  # Programs the build runs are instrumented too: their leaks are no
  # finding of the campaign.
  if ! ASAN_OPTIONS=detect_leaks=0 nice -n 19 cmake --build "$tree" -j"$fuzz_workers" --target "${names[@]}" \
      >>"$out/part5-build.log" 2>&1; then
    echo "   FAILED to build the fuzz targets ($out/part5-build.log)"
    rc=1
    return
  fi
  for t in "${targets[@]}"; do
    local name bin seeds
    read -r name bin seeds <<<"$t"
    if [ $kind = libfuzzer ]; then
      fuzz_one "$name" "$bin" "$seeds" || rc=1
    elif nice -n 19 "$bin" "$seeds"/* >"$out/$name.log" 2>&1; then
      echo "   soak: $name (plain) clean over its $(ls "$seeds" | wc -l) seed files"
    else
      echo "   $name (plain): FAILED ($out/$name.log)"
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
