#!/usr/bin/env bash
# Builds the libFuzzer targets (one per decoder) with clang and runs each for the given number
# of seconds (default 25), or only the targets named. Each run starts from the seeds that the
# builders make, the corpus kept from earlier runs and the regression inputs committed in
# fuzz/regressions/<target>/, which are replayed first. A crash, a sanitizer report, a leak, a
# timeout or running out of memory fails the run; its input is copied into
# fuzz/regressions/<target>/ to be fixed and committed. Prints the executions per target.
# The targets are built in scripts/sanitize.sh's AddressSanitizer build (clang).
# The targets run side by side, one per core (FUZZ_JOBS=N sets how many at once).
set -euo pipefail
cd "$(dirname "$0")/.."

targets_all=(package ash_frame board_info sapi remote_protocol log_pattern arguments)
seconds="${1:-25}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${targets_all[@]}")
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [seconds per target] [target...]" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  if ! [[ " ${targets_all[*]} " == *" $t "* ]]; then
    echo "unknown fuzz target '$t' (known: ${targets_all[*]})" >&2
    exit 2
  fi
done

# The targets live in the AddressSanitizer build, which scripts/sanitize.sh asan builds further
# for its tests: one compile of the instrumented core for both.
source scripts/asan-build.sh
build=$asan_build
CXX=clang++ configure_sanitized "$build" address,undefined
cmake --build "$build" --parallel "$(nproc)" --target qvo_fuzz_seeds \
  "${targets[@]/#/qvo_fuzz_}"

fuzzdir="$build/fuzz"
rm -rf "$fuzzdir/seeds"
"$fuzzdir/qvo_fuzz_seeds" "$fuzzdir/seeds"

# Packages carry whole images; the other formats are short.
max_len() {
  if [ "$1" = package ]; then echo 16384; else echo 4096; fi
}

# One target's run; its exit status goes to $fuzzdir/<target>.status.
fuzz_one() {
  local t=$1 corpus artifacts dirs status=0
  corpus="$fuzzdir/corpus/$t"
  artifacts="$fuzzdir/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  dirs=("$corpus" "$fuzzdir/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  # New inputs go to the first directory only; the others are read.
  "$fuzzdir/qvo_fuzz_$t" "${dirs[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$fuzzdir/$t.log" 2>&1 || status=$?
  echo "$status" >"$fuzzdir/$t.status"
}

# Each target is one process on one core: as many run side by side as there are cores, each
# for its full time.
jobs=${FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "== fuzz $t: ${seconds} s"
  rm -f "$fuzzdir/$t.status"
  fuzz_one "$t" &
done
wait

failed=()
summary=()
for t in "${targets[@]}"; do
  artifacts="$fuzzdir/artifacts/$t"
  regressions="fuzz/regressions/$t"
  log="$fuzzdir/$t.log"
  status=$(cat "$fuzzdir/$t.status" 2>/dev/null || echo 255)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    summary+=("$(printf '%-16s FAILED (status %d), see %s' "$t" "$status" "$log")")
    grep -E 'ERROR|rule broken|SUMMARY|Test unit written' "$log" | head -20 || true
    mkdir -p "$regressions"
    for a in "$artifacts"/*; do
      [ -e "$a" ] || continue
      cp "$a" "$regressions/"
      echo "   input kept as $regressions/$(basename "$a"): fix the fault and commit it"
    done
  else
    summary+=("$(printf '%-16s %10s executions  %6s exec/s' "$t" "${runs:-?}" "${speed:-?}")")
  fi
done

echo "== fuzz summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
