#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in their
# own build folder and runs each for a short while from its seed corpus. Any crash, sanitizer
# report or failed check ends the script with a non-zero status; the input that caused it is
# kept under the build folder (see fuzz/README.md for reproducing it).
#   FUZZ_SECONDS  run time per target (default 30)
#   FUZZ_BUILD    build folder (default build-fuzz)
#   JOBS          parallel build jobs (default: the number of cores)
set -eu
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${FUZZ_SECONDS:-30}"
BUILD_DIR="${FUZZ_BUILD:-build-fuzz}"
JOBS="${JOBS:-$(nproc)}"

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOVELO_FUZZ=ON -DOVELO_TESTS=OFF -DOVELO_DESKTOP=OFF
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_all

# run_target NAME DICTIONARY SEED_FOLDER
run_target() {
  name=$1
  dict=$2
  seeds=$3
  corpus="$BUILD_DIR/fuzz/corpus/$name"
  artifacts="$BUILD_DIR/fuzz/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  echo "Fuzzing $name for ${SECONDS_PER_TARGET} s"
  # The first folder collects what the run finds; the others are read-only seeds.
  if ! "$BUILD_DIR/fuzz/$name" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" ${dict:+-dict="$dict"} \
      "$corpus" "$seeds" >"$BUILD_DIR/fuzz/$name.out" 2>&1; then
    tail -n 60 "$BUILD_DIR/fuzz/$name.out"
    echo "Fuzzing $name found a fault; the input is in $artifacts" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$BUILD_DIR/fuzz/$name.out" || true
}

run_target fuzz_stream_parser fuzz/stream_parser.dict tests/fixtures
run_target fuzz_command_args fuzz/command_args.dict fuzz/seeds/command_args
run_target fuzz_gh_pr_list "" fuzz/seeds/gh_pr_list
echo "Fuzz smoke run: every target ran ${SECONDS_PER_TARGET} s without a finding"
