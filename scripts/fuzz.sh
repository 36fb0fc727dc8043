#!/usr/bin/env bash
# Builds the package decoder's libFuzzer target with clang and runs it for the given number of
# seconds (default 60) in one process. Exits non-zero when the fuzzer finds a crash; the input
# that caused it is left in build-fuzz/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [seconds]" >&2
  exit 2
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQVO_BUILD_FUZZ=ON -DQVO_WERROR=ON -DQVO_BUILD_TESTS=OFF -DQVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel 2 --target qvo_decoder_fuzz qvo_fuzz_seeds

fuzzdir="$build/fuzz"
mkdir -p "$fuzzdir/corpus" "$fuzzdir/seeds" "$fuzzdir/artifacts"
"$fuzzdir/qvo_fuzz_seeds" "$fuzzdir/seeds"

# New inputs go to corpus/ (kept between runs); seeds/ is read only.
"$fuzzdir/qvo_decoder_fuzz" "$fuzzdir/corpus" "$fuzzdir/seeds" \
  -max_total_time="$seconds" -timeout=10 -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$fuzzdir/artifacts/"
