#!/usr/bin/env bash
# What the hardening flags cost on the hot paths. The release configuration (scripts/build --release, with the
# benchmarks) is built twice, with TW_HARDENING as scripts/package builds it and without, in
# build-bench-hardening/on and build-bench-hardening/off (each with its own whisper.cpp library, hardened or
# not); then, alternating between the two, the dictation stop (tw_dictation_bench: the stop-to-paste command and
# the bare whisper_full under it, 11 repetitions each) and the screen encoder (tw_screen_encoder_bench: busy
# 1920 x 1080 content at 30 fps, on two cores) run ROUNDS times. Prints every run's figures; compare the medians.
#
#   bench/hardening/compare.sh [ROUNDS=2]      TW_BUILD_JOBS bounds the builds' jobs, TW_CORES the benchmarks'
#                                              cores (default 0,1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-2}
cores=${TW_CORES:-0,1}
jobs=(${TW_BUILD_JOBS:+-j "$TW_BUILD_JOBS"})

[ -f "$root/dist/index.html" ] || (cd "$root/interface" && npm run --silent build >/dev/null)
for side in on off; do
  dir=$root/build-bench-hardening/$side
  flag=$([ "$side" = on ] && echo ON || echo OFF)
  cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTW_WERROR=ON -DTW_BUILD_TESTS=ON \
    -DTW_BUILD_BENCH=ON -DTW_TEST_SETTINGS=OFF -DTW_HARDENING="$flag" -DTW_WHISPER_PREBUILT= >/dev/null
  ninja -C "$dir" "${jobs[@]}" tw_dictation_bench tw_screen_encoder_bench
done

for round in $(seq "$rounds"); do
  for side in on off; do
    dir=$root/build-bench-hardening/$side
    echo "== round $round, hardening $side: dictation stop"
    taskset -c "$cores" "$dir/bench/tw_dictation_bench" --benchmark_filter='BM_stop_and_paste|BM_bare_whisper_full' \
      2>&1 | grep -E '_(median|stddev) '
    echo "== round $round, hardening $side: screen encoder"
    taskset -c "$cores" "$dir/bench/tw_screen_encoder_bench" 10 --repeat 3 2>&1 | grep -vE '^(PSNR|chosen at)'
  done
done
