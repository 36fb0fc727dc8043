#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build-win/: qvo_zigbee.exe,
# pkqvo_pack.exe and qvo_serial_service.exe, static and 64-bit. With --tests it also builds the
# unit tests (qvo_unit_tests.exe, against a GoogleTest built here for Windows; the test files at
# -Og, QVO_TEST_CXX_FLAGS overrides); nothing here runs wine. Installs the cross toolchain and
# wine first when they are missing (about 1 GB; only this script and the Windows stage of
# scripts/test.sh do that).
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

bash scripts/install-deps.sh --windows
root=$PWD
out=$root/build-win
sysroot=$out/sysroot
mkdir -p "$sysroot/include" "$sysroot/share/cmake"

# Debian's header-only Boost, nlohmann-json and toml++ serve the cross build as they are; a folder of
# links keeps the rest of /usr/include out of its sight.
ln -sfn /usr/include/boost "$sysroot/include/boost"
ln -sfn /usr/include/nlohmann "$sysroot/include/nlohmann"
ln -sfn /usr/include/toml++ "$sysroot/include/toml++"
ln -sfn /usr/share/cmake/nlohmann_json "$sysroot/share/cmake/nlohmann_json"

toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DQVO_WIN_SYSROOT="$sysroot")

if [ "$with_tests" = ON ]; then
  if [ ! -f "$sysroot/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$sysroot" -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$out/googletest" --parallel "$(nproc)" >/dev/null
    cmake --install "$out/googletest" >/dev/null
  fi
fi

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" \
  -DQVO_WERROR=ON -DQVO_BUILD_TESTS="$with_tests" -DQVO_UNITY_TESTS=ON -DQVO_BUILD_BENCH=OFF \
  -DQVO_TEST_CXX_FLAGS="${QVO_TEST_CXX_FLAGS--Og}" \
  -DBoost_NO_BOOST_CMAKE=ON -DBoost_INCLUDE_DIR="$sysroot/include" \
  -Dnlohmann_json_DIR="$sysroot/share/cmake/nlohmann_json" -DGTest_DIR="$sysroot/lib/cmake/GTest"
cmake --build "$out" --parallel "$(nproc)"

# The programs side by side at the top, as the package takes them.
for exe in tools/pkqvo_pack/pkqvo_pack.exe tools/qvo_serial_service/qvo_serial_service.exe; do
  if [ -f "$out/$exe" ]; then cp -f "$out/$exe" "$out/"; fi
done
ls "$out"/*.exe
