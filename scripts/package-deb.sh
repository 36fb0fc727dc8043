#!/usr/bin/env bash
# Builds the Release Debian package qvo-zigbee_<version>_amd64.deb into build-deb/ with CPack:
# the four programs stripped, run-time dependencies from dpkg-shlibdeps, manual pages,
# completions, the service's systemd unit (not enabled) and the copyright file.
# No test framework is needed; warnings do not stop the build.
#   scripts/package-deb.sh [BUILD_DIR]     prints the path of the package last
#   scripts/package-deb.sh --from BUILD    packages a build configured already for /usr (as
#                                          scripts/test.sh's build/ is), of whatever build type,
#                                          building only what it lacks: no second compile
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--from" ]; then
  build=${2:?usage: scripts/package-deb.sh --from BUILD_DIR}
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cache_value CMAKE_INSTALL_PREFIX)" != /usr ] ||
    [ -n "$(cache_value QVO_SANITIZE)" ]; then
    echo "package-deb: $build is not an unsanitized build configured for /usr" >&2
    exit 2
  fi
  cmake --build "$build" --parallel "$(nproc)" >&2
  (cd "$build" && cpack -G DEB >/dev/null)
  ls "$build"/qvo-zigbee_*_*.deb | tail -n 1
  exit 0
fi

build=${1:-build-deb}
# Warnings never stop a package build: QVO_WERROR off, and g++ 12's false positives at -O3
# inside libstdc++ (restrict, stringop, array-bounds) kept from being errors while -Werror is
# still unconditional.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQVO_BUILD_TESTS=OFF -DQVO_BUILD_BENCH=OFF -DQVO_BUILD_FUZZ=OFF -DQVO_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS=-Wno-error=restrict -Wno-error=stringop-overread -Wno-error=stringop-overflow -Wno-error=array-bounds" \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --parallel "$(nproc)" >&2
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/qvo-zigbee_*_*.deb | tail -n 1
