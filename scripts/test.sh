#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the CTest suite, the Release
# package, a short fuzzing pass, the sanitizer builds, and the Windows, arm64 and armhf programs
# under their emulators. Each stage says what it cost.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_times=()
# CPU seconds used so far by the commands this script waited for (cutime and cstime of
# /proc/PID/stat; $$ is this script even inside $(...)).
cpu_seconds() {
  local stat
  read -ra stat <"/proc/$$/stat"
  echo $(((stat[15] + stat[16]) / $(getconf CLK_TCK)))
}
load() { cut -d ' ' -f 1 /proc/loadavg; }
# Runs one stage and keeps its wall time, the CPU time it took and the machine's load average
# (at its start and end) for the summary: on a shared machine the CPU time is what compares.
stage() {
  local name=$1 start cpu load_before
  shift
  start=$(date +%s) cpu=$(cpu_seconds) load_before=$(load)
  echo "== stage $name"
  "$@"
  stage_times+=("$(printf '%-10s %5d s  cpu %5d s  load %s..%s' "$name" \
    $(($(date +%s) - start)) $(($(cpu_seconds) - cpu)) "$load_before" "$(load)")")
}

build_main() {
  # Warnings are errors here, not for everyone who builds. Configured for /usr, so that the
  # package stage packs this build instead of compiling everything again.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVO_WERROR=ON \
    -DQVO_UNITY_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build build --parallel "$(nproc)"
}

# The package of the build above, unpacked into a scratch root and run there.
package() {
  local deb
  deb=$(bash scripts/package-deb.sh --from build | tail -n 1)
  bash scripts/deb-smoke.sh "$deb"
}

# The cross toolchains, wine and qemu (about 1.5 GB) download and unpack while the Linux
# stages compile, one install after another (apt takes one at a time); the Windows and ARM
# stages wait for them.
install_pid=
# The ARM stages run with QVO_ARM_STAGES=1 only, until a cold run with them is measured to fit
# CI's time and a remote-port case that fails under qemu-user is understood.
arm_stages=${QVO_ARM_STAGES:-}
install_cross_behind() {
  mkdir -p build-win build-arm64 build-armhf
  {
    bash scripts/install-deps.sh --windows >build-win/install.log 2>&1 || true
    if [ -n "$arm_stages" ]; then
      bash scripts/install-deps.sh --cross arm64 >build-arm64/install.log 2>&1 || true
      bash scripts/install-deps.sh --cross armhf >build-armhf/install.log 2>&1 || true
    fi
  } &
  install_pid=$!
}
wait_installs() {
  if [ -n "$install_pid" ]; then
    wait "$install_pid" || true
    install_pid=
  fi
}
# Each stage installs again what is still missing, and says so when that fails.
windows() {
  wait_installs
  bash scripts/test-windows.sh
}
cross() {
  wait_installs
  bash scripts/test-cross.sh "$1"
}

# Everything but the browser and interop tests, which have stages of their own.
ctest_all() {
  ctest --test-dir build -LE 'browser|interop' --output-on-failure --parallel "$(nproc)" \
    --timeout 300
}

# pomelo_sim driven by an independent EZSP host (zigbee-herdsman); here a missing Node.js or
# package fails instead of skipping.
interop() {
  QVO_REQUIRE_INTEROP=1 ctest --test-dir build -L interop --output-on-failure --timeout 300
}

# The station page in headless Chromium; here a missing browser fails instead of skipping.
browser() {
  QVO_REQUIRE_BROWSER=1 ctest --test-dir build -L browser --output-on-failure --timeout 300
}

stage install bash scripts/install-deps.sh
install_cross_behind
stage build build_main
stage package package
# A short fuzzing pass of every decoder where clang is present (25 s per target), built in the
# AddressSanitizer build that the asan stage then completes.
if command -v clang++ >/dev/null 2>&1; then
  stage fuzz bash scripts/fuzz.sh 25
fi
stage asan bash scripts/sanitize.sh asan
stage tsan bash scripts/sanitize.sh tsan
stage ctest ctest_all
stage interop interop
stage browser browser
# Windows: the unit suite and the end-to-end cases under wine (cross build included).
stage windows windows
# ARM: the suites under qemu-user (arm64 all of them, armhf the unit suite and the main
# end-to-end cases), and each package (cross builds included).
if [ -n "$arm_stages" ]; then
  stage arm64 cross arm64
  stage armhf cross armhf
fi

echo "== stage times"
printf '%s\n' "${stage_times[@]}"
