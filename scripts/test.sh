#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Warnings are errors here, not for everyone who builds.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVO_WERROR=ON
cmake --build build --parallel "$(nproc)"

# The Release package, unpacked into a scratch root and run there (a build of its own).
time_start=$(date +%s)
deb=$(bash scripts/package-deb.sh build-deb | tail -n 1)
bash scripts/deb-smoke.sh "$deb"
echo "package stage: $(( $(date +%s) - time_start )) s"

# A short fuzzing pass of every decoder where clang is present (25 s per target).
if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null 2>&1; then
  bash scripts/fuzz.sh 25
fi

# CTest last, so its summary closes the output.
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300

