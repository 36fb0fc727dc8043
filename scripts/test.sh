#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the CTest suite, the Release
# package, a short fuzzing pass and the sanitizer builds. Each stage says what it cost.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_times=()
# Runs one stage and keeps its wall time for the summary at the end.
stage() {
  local name=$1 start
  shift
  start=$(date +%s)
  echo "== stage $name"
  "$@"
  stage_times+=("$(printf '%-10s %5d s' "$name" $(($(date +%s) - start)))")
}

build_main() {
  # Warnings are errors here, not for everyone who builds.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVO_WERROR=ON
  cmake --build build --parallel "$(nproc)"
}

# The Release package, unpacked into a scratch root and run there (a build of its own).
package() {
  local deb
  deb=$(bash scripts/package-deb.sh build-deb | tail -n 1)
  bash scripts/deb-smoke.sh "$deb"
}

ctest_all() {
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
}

stage install bash scripts/install-deps.sh
stage build build_main
stage package package
# A short fuzzing pass of every decoder where clang is present (25 s per target).
if command -v clang++ >/dev/null 2>&1; then
  stage fuzz bash scripts/fuzz.sh 25
fi
stage asan bash scripts/sanitize.sh asan
stage tsan bash scripts/sanitize.sh tsan
stage ctest ctest_all
# Windows: the unit suite and the end-to-end cases under wine (cross build included).
stage windows bash scripts/test-windows.sh

echo "== stage times"
printf '%s\n' "${stage_times[@]}"
