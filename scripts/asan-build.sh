# shellcheck shell=bash disable=SC2034
# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: the one AddressSanitizer and
# UndefinedBehaviorSanitizer build both use, so the core is compiled once for both. With clang
# it also holds the fuzz targets; the fuzzer's coverage then goes into the whole build.
# clang by default (g++ 12 gives false warnings under the sanitizers; CXX=g++ still picks it,
# without fuzz targets). -O1 keeps the stacks readable and the build short; -g1 gives file and
# line in reports. The test files at -O0: instrumented at -O1 they took two and a half times as
# long to compile (113 s against 44 s for one batch), and they are not what is under test.
asan_build=build-asan
sanitizer_compiler() {
  local compiler=${CXX:-clang++}
  command -v "$compiler" >/dev/null 2>&1 || compiler=g++
  echo "$compiler"
}
# configure_sanitized BUILD_DIR SANITIZERS
configure_sanitized() {
  local compiler fuzz=OFF
  compiler=$(sanitizer_compiler)
  if [ "$2" = address,undefined ] && "$compiler" --version | grep -q clang; then fuzz=ON; fi
  cmake -S . -B "$1" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DQVO_SANITIZE="$2" -DQVO_BUILD_FUZZ="$fuzz" \
    -DQVO_WERROR=ON -DQVO_UNITY_TESTS=ON -DQVO_TEST_CXX_FLAGS=-O0 -DQVO_BUILD_BENCH=OFF >/dev/null
}
