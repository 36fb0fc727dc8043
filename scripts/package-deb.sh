#!/usr/bin/env bash
# Builds the Release Debian package qvo-zigbee_<version>_amd64.deb into build-deb/ with CPack:
# the four programs stripped, run-time dependencies from dpkg-shlibdeps, manual pages,
# completions, the service's systemd unit (not enabled) and the copyright file.
# No test framework is needed; warnings do not stop the build.
#   scripts/package-deb.sh [BUILD_DIR]     prints the path of the package last
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-deb}
# g++ 12 at -O3 raises false -Wrestrict and -Wstringop-overread inside libstdc++: never errors here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQVO_BUILD_TESTS=OFF -DQVO_BUILD_BENCH=OFF -DQVO_BUILD_FUZZ=OFF -DQVO_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS=-Wno-error=restrict -Wno-error=stringop-overread" \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --parallel "$(nproc)" >&2
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/qvo-zigbee_*_*.deb | tail -n 1
