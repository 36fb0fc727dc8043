#!/usr/bin/env bash
# Builds the Release Debian package qvo-zigbee_<version>_<arch>.deb with CPack: the four
# programs stripped, run-time dependencies from dpkg-shlibdeps (for the package's architecture),
# manual pages, completions, the service's systemd unit (not enabled) and the copyright file.
# No test framework is needed; warnings do not stop the build.
#   scripts/package-deb.sh [BUILD_DIR]     into BUILD_DIR (build-deb); prints the package's path
#                                          last
#   scripts/package-deb.sh --arch ARCH     the same for arm64 or armhf, cross-built into
#                                          build-deb-ARCH (scripts/install-deps.sh --cross ARCH
#                                          installs what it needs)
#   scripts/package-deb.sh --from BUILD    packages a build configured already for /usr (as
#                                          scripts/test.sh's build/ and scripts/build-cross.sh's
#                                          build-ARCH/ are), of whatever build type and
#                                          architecture, building only what it lacks: no second
#                                          compile
set -euo pipefail
cd "$(dirname "$0")/.."

# CPack of a configured build. A cross build's dpkg-shlibdeps reads that architecture's
# libraries with its objdump: dpkg's host architecture is the package's.
cpack_deb() {
  local build=$1 arch
  arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  (cd "$build" && DEB_HOST_ARCH=${arch:-$(dpkg --print-architecture)} cpack -G DEB >/dev/null)
  ls "$build"/qvo-zigbee_*_"${arch:-$(dpkg --print-architecture)}".deb | tail -n 1
}

if [ "${1:-}" = "--from" ]; then
  build=${2:?usage: scripts/package-deb.sh --from BUILD_DIR}
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cache_value CMAKE_INSTALL_PREFIX)" != /usr ] ||
    [ -n "$(cache_value QVO_SANITIZE)" ]; then
    echo "package-deb: $build is not an unsanitized build configured for /usr" >&2
    exit 2
  fi
  cmake --build "$build" --parallel "$(nproc)" >&2
  cpack_deb "$build"
  exit 0
fi

toolchain=()
build=${1:-build-deb}
if [ "${1:-}" = "--arch" ]; then
  case ${2:-} in
    arm64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake") ;;
    armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake") ;;
    *)
      echo "usage: scripts/package-deb.sh --arch arm64|armhf" >&2
      exit 2
      ;;
  esac
  build=build-deb-$2
fi
# Warnings never stop a package build: QVO_WERROR off, and g++ 12's false positives at -O3
# inside libstdc++ (restrict, stringop, array-bounds) kept from being errors while -Werror is
# still unconditional.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" \
  -DQVO_BUILD_TESTS=OFF -DQVO_BUILD_BENCH=OFF -DQVO_BUILD_FUZZ=OFF -DQVO_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS=-Wno-error=restrict -Wno-error=stringop-overread -Wno-error=stringop-overflow -Wno-error=array-bounds" \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --parallel "$(nproc)" >&2
cpack_deb "$build"
