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
  # package stage packs this build instead of compiling everything again (stripped: the
  # package has no debug information either way). -g1 keeps file and line for backtraces at a
  # third less compile time than -g; the test files at -Og, half the time of -O2.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQVO_TEST_CXX_FLAGS=-Og \
    -DQVO_WERROR=ON -DQVO_UNITY_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build build --parallel "$(nproc)"
}

# The package of the build above, unpacked into a scratch root and run there.
package() {
  local deb
  deb=$(bash scripts/package-deb.sh --from build | tail -n 1)
  bash scripts/deb-smoke.sh "$deb"
}

# The other systems' toolchains (wine and mingw-w64, the ARM cross compilers and qemu: about
# 2 GB) install, and their trees compile, behind the native stages and at the lowest priority:
# those stages spend much of their time waiting on simulated boards, timers and child
# processes, and the foreign builds fill those gaps instead of adding to the run. Each foreign
# stage waits for its chain, then builds whatever is still missing itself and says why.
# Each chain is a process group of its own (job control on while it starts), stopped with the
# script; it stays in the script's session, where the kernel's autogroup lets its niceness
# count (setsid would give it a group of its own and an equal share of the CPU).
windows_pid= arm_pid=
behind() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  set -m
  nice -n 19 bash -c '
    start=$(date +%s)
    "$@"
    echo "done in $(($(date +%s) - start)) s"' _ "$@" >"$log" 2>&1 &
  set +m
}
foreign_behind() {
  behind build-win/behind.log bash -c 'bash scripts/install-deps.sh --windows &&
    bash scripts/build-windows.sh --tests'
  windows_pid=$!
  [ -n "$arm_stages" ] || return 0
  local arch steps=true
  for arch in $arm_stages; do steps+=" && bash scripts/install-deps.sh --cross $arch"; done
  for arch in $arm_stages; do
    steps+=" && bash scripts/build-cross.sh $arch $cross_build_type"
  done
  behind build-arm64/behind.log bash -c "$steps"
  arm_pid=$!
}
stop_behind() {
  local pid
  for pid in $windows_pid $arm_pid; do kill -- "-$pid" 2>/dev/null || true; done
}
trap stop_behind EXIT
# Waits for a chain; its failure is not the stage's: the stage builds again and shows why.
wait_behind() {
  local pid=$1 log=$2
  [ -n "$pid" ] || return 0
  wait "$pid" || true
  echo "(built behind the native stages: $(tail -n 1 "$log"))"
}
windows() {
  wait_behind "$windows_pid" build-win/behind.log
  windows_pid=
  bash scripts/test-windows.sh
}
# The ARM stages to run: both unless QVO_ARM_STAGES names one ("arm64" or "armhf"), or none
# with QVO_ARM_STAGES=0 (a quicker run on a machine where they cannot install).
arm_stages=${QVO_ARM_STAGES:-1}
case $arm_stages in
  1) arm_stages="arm64 armhf" ;;
  0) arm_stages= ;;
esac
for arch in $arm_stages; do
  case $arch in
    arm64 | armhf) ;;
    *)
      echo "QVO_ARM_STAGES: $arch is not arm64 or armhf (0: none, 1: both)" >&2
      exit 2
      ;;
  esac
done
# The ARM test trees: -O2 as Debian builds its packages, without debug information (a third of
# the compile time, and no one debugs these trees).
cross_build_type=Release
cross() {
  wait_behind "$arm_pid" build-arm64/behind.log
  arm_pid=
  QVO_CROSS_BUILD_TYPE=$cross_build_type bash scripts/test-cross.sh "$1"
}

# Everything but the browser, interop and PostgreSQL tests, which have stages of their own.
ctest_all() {
  ctest --test-dir build -LE 'browser|interop|postgresql' --output-on-failure --parallel "$(nproc)" \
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

# The results store on a PostgreSQL server of Debian's package that the tests start themselves;
# here a missing server fails instead of skipping.
postgresql() {
  QVO_REQUIRE_POSTGRES=1 ctest --test-dir build -L postgresql --output-on-failure --timeout 300
}

stage install bash scripts/install-deps.sh
foreign_behind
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
stage postgresql postgresql
stage browser browser
# Windows: the unit suite and the end-to-end cases under wine (cross build included).
stage windows windows
# ARM: the suites under qemu-user (arm64 all of them, armhf the unit suite and the main
# end-to-end cases), and each package.
for arch in $arm_stages; do
  stage "$arch" cross "$arch"
done

echo "== stage times"
printf '%s\n' "${stage_times[@]}"
