#!/usr/bin/env bash
# Cross-builds the four programs and the test programs for a Debian ARM architecture into
# build-ARCH/ with the cross g++ (cmake/<triplet>.cmake), configured for /usr as the package
# takes them. No benchmarks, no fuzzers; the test files at -Og (QVO_TEST_CXX_FLAGS overrides).
# Installs the cross toolchain, the architecture's libraries and qemu first when they are
# missing (scripts/install-deps.sh --cross ARCH).
#   scripts/build-cross.sh arm64|armhf [BUILD_TYPE]    (default RelWithDebInfo)
#   QVO_CROSS_TESTS=OFF scripts/build-cross.sh ...     the programs only
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
build_type=${2:-RelWithDebInfo}
case $arch in
  arm64) triplet=aarch64-linux-gnu ;;
  armhf) triplet=arm-linux-gnueabihf ;;
  *)
    echo "usage: scripts/build-cross.sh arm64|armhf [BUILD_TYPE]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh --cross "$arch"
out=build-$arch
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_INSTALL_PREFIX=/usr -DQVO_WERROR=ON \
  -DQVO_BUILD_TESTS="${QVO_CROSS_TESTS:-ON}" -DQVO_UNITY_TESTS=ON -DQVO_BUILD_BENCH=OFF \
  -DQVO_BUILD_FUZZ=OFF -DQVO_TEST_CXX_FLAGS="${QVO_TEST_CXX_FLAGS--Og}" >/dev/null
cmake --build "$out" --parallel "$(nproc)"
