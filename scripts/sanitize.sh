#!/usr/bin/env bash
# Runs the tests under the sanitizers, each in a build directory of its own:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer and leak checks: the unit and
#         end-to-end suite without the "slow" and "browser" labels. The tools the end-to-end
#         tests start (qvo_zigbee, pomelo_sim, qvo_serial_service) are sanitized builds too.
#         The build is the one scripts/fuzz.sh builds its targets in (scripts/asan-build.sh).
#   tsan  ThreadSanitizer: the remote client and service tests and the station server's
#         (qvo_remote_tests), the code of ours where threads run side by side.
# The first report ends the process that made it. Every report is also written under the build
# directory's sanitizer-logs/, and any file there fails the run, so a report from a child process
# fails it even when the test that started the child only looked at its output.
#
#   scripts/sanitize.sh asan|tsan...   (default: asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)
jobs=$(nproc)

source scripts/asan-build.sh
configure() { configure_sanitized "$@"; }

# Fails when the run left any report behind, and shows the start of each.
check_logs() {
  local reports=("$1"/*)
  [ -e "${reports[0]}" ] || return 0
  for r in "${reports[@]}"; do
    echo "== sanitizer report $r"
    head -n 40 "$r"
  done
  return 1
}

run_asan() {
  local build=$asan_build logs
  configure "$build" address,undefined
  cmake --build "$build" --parallel "$jobs"
  logs=$(realpath "$build")/sanitizer-logs
  rm -rf "$logs" && mkdir -p "$logs"
  local status=0
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$logs/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan" \
    ctest --test-dir "$build" -LE 'slow|browser' --output-on-failure --parallel "$jobs" --timeout 300 ||
    status=$?
  check_logs "$logs" || status=1
  return "$status"
}

run_tsan() {
  local build=build-tsan logs
  configure "$build" thread
  cmake --build "$build" --parallel "$jobs" --target qvo_remote_tests
  logs=$(realpath "$build")/sanitizer-logs
  rm -rf "$logs" && mkdir -p "$logs"
  local status=0
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$logs/tsan" \
    "$build/tests/qvo_remote_tests" || status=$?
  check_logs "$logs" || status=1
  return "$status"
}

for kind in "${kinds[@]}"; do
  start=$(date +%s)
  case "$kind" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *)
      echo "usage: scripts/sanitize.sh [asan|tsan]..." >&2
      exit 2
      ;;
  esac
  echo "sanitizer stage $kind: passed in $(($(date +%s) - start)) s"
done
