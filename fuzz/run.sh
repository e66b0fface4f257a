#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang build (build-fuzz/) and runs each one
# for a bounded time, starting from small valid inputs that the target writes itself
# (VC_FUZZ_SEEDS), with the dictionary fuzz/NAME.dict where one is there (NAME is the
# target's name, or that name without its last "_word": fuzz_controls.dict serves both
# controls targets). Exits non-zero when a target crashes, one of its checks fails or one
# input runs longer than ten seconds (a hang); its log and the input stay in the work
# folder named in the output.
#
#   fuzz/run.sh [seconds per target, default 8]
#
# CI gives each target 5 seconds. A longer run before a release, `fuzz/run.sh 300` (five
# minutes a target, under an hour in all), finds nothing either. The targets' own output
# (warnings about the garbage they read) is left out (-close_fd_mask=2); libFuzzer's and
# the sanitizers' reports are kept.
#
# Environment: VC_FUZZ_BUILD (build folder, default build-fuzz/), SDL3_DIR (for
# fuzz_script_read; by default the folder scripts/setup-deps.sh builds SDL3 into, when it
# exists).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-8}
build=${VC_FUZZ_BUILD:-$root/build-fuzz}
deps=${VELVET_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velvet-comet-deps}
sdl_dir=${SDL3_DIR:-$deps/sdl3/lib/cmake/SDL3}

# A build folder already configured with the fuzz targets (the sanitizer build of
# `make test` has them when it is built with clang) is used as it is.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^VC_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "$build is a build folder without the fuzz targets (configure it with -DVC_FUZZ=ON and clang)" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVC_FUZZ=ON -DVC_HOST=OFF -DVC_TESTS=OFF)
  [ -d "$sdl_dir" ] && args+=("-DSDL3_DIR=$sdl_dir")
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${args[@]}" > /dev/null
fi
cmake --build "$build" --target fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/vc-fuzz-XXXXXX")
# Every input goes through a file; a memory-backed folder keeps that from dominating.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  files=$(mktemp -d /dev/shm/vc-fuzz-XXXXXX)
else
  files="$work/files"
fi
trap 'rm -rf "$files"' EXIT
status=0
targets=(
  fuzz_state_load
  fuzz_cart_load
  fuzz_trace_read
  fuzz_script_read
  fuzz_recomp_read
  fuzz_settings_file
  fuzz_display_file
  fuzz_controls_line
  fuzz_controls_file
  fuzz_rewind_delta
  fuzz_slot_preview
  fuzz_suspend_read
)
for target in "${targets[@]}"; do
  exe="$build/fuzz/$target"
  if [ ! -x "$exe" ]; then
    echo "$target: not built (see the configure messages), skipped"
    continue
  fi
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$files/$target"
  if ! TMPDIR="$files/$target" VC_FUZZ_SEEDS="$dir/corpus" "$exe" > "$dir/seeds.log" 2>&1; then
    echo "$target: could not write its seeds:"
    cat "$dir/seeds.log"
    status=1
    continue
  fi
  # One input that runs longer than ten seconds is a hang, reported as a failure.
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$dir/")
  for dict in "$root/fuzz/$target.dict" "$root/fuzz/${target%_*}.dict"; do
    if [ -f "$dict" ]; then
      options+=(-dict="$dict")
      break
    fi
  done
  if TMPDIR="$files/$target" "$exe" "${options[@]}" "$dir/corpus" > "$dir/log" 2>&1; then
    runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || true)
    echo "$target: no crash in ${seconds}s (${runs:-?} runs)"
  else
    echo "$target: CRASH, failed check or hang (log and input in $dir)"
    grep -v '^#' "$dir/log" | tail -n 40
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  rm -rf "$work"
fi
exit "$status"
