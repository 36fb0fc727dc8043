#!/usr/bin/env bash
# The ARM stages: cross-builds the programs and the tests for arm64 or armhf
# (scripts/build-cross.sh) and runs them under qemu-user through CTest, as the Windows stage
# runs its programs under wine, then packages that build and smoke-tests the package.
#   arm64  the whole unit suite and the whole end-to-end suite (the browser cases aside)
#   armhf  the unit suite and the end-to-end cases of info, update, a two-board fleet run and
#          the remote service
# The end-to-end tests start the tool, the simulator and the service as child processes, and
# the fleet run starts the tool once per board step: the kernel must run the architecture's
# programs itself (binfmt_misc with qemu-user-static). As root this script registers that;
# where it cannot, it says so and runs the unit suite alone.
#   scripts/test-cross.sh arm64|armhf
#   QVO_CROSS_BUILD_TYPE=Release scripts/test-cross.sh ...    (default RelWithDebInfo)
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case $arch in
  arm64) qemu=qemu-aarch64 e2e_cases='' ;;
  armhf) qemu=qemu-arm e2e_cases='^(InfoCommand|UpgradeE2E|RemoteE2E)\.|^FleetE2E\.InterruptDuringTransfer' ;;
  *)
    echo "usage: scripts/test-cross.sh arm64|armhf" >&2
    exit 2
    ;;
esac

if ! bash scripts/install-deps.sh --cross "$arch"; then
  echo "$arch stage skipped: its cross toolchain and qemu could not be installed"
  exit 0
fi

# Whether the kernel hands this architecture's programs to qemu; registers it where it can.
binfmt_problem=
binfmt_ready() {
  local entry=/proc/sys/fs/binfmt_misc/$qemu
  [ -f "$entry" ] && grep -qx enabled "$entry" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    binfmt_problem="not root, and $qemu is not registered in binfmt_misc"
    return 1
  fi
  if [ ! -f /proc/sys/fs/binfmt_misc/register ] &&
    ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    binfmt_problem="binfmt_misc is not mounted and cannot be (a container without the right?)"
    return 1
  fi
  update-binfmts --enable "$qemu" >/dev/null 2>&1 || true
  if [ -f "$entry" ] && grep -qx enabled "$entry"; then return 0; fi
  binfmt_problem="update-binfmts could not register $qemu"
  return 1
}

bash scripts/build-cross.sh "$arch" "${QVO_CROSS_BUILD_TYPE:-RelWithDebInfo}"
build=build-$arch
ctest_run() {
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
}
status=0
if binfmt_ready; then
  if [ -z "$e2e_cases" ]; then
    ctest_run -LE browser || status=1
  else
    ctest_run -R "^qvo_unit_tests\$|$e2e_cases" -LE browser || status=1
  fi
else
  echo "**** $arch stage: the end-to-end cases are NOT run: $binfmt_problem"
  echo "**** (install qemu-user-static and binfmt-support, and as root:"
  echo "****  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc)"
  ctest_run -R '^qvo_unit_tests$' || status=1
fi

deb=$(bash scripts/package-deb.sh --from "$build" | tail -n 1)
bash scripts/deb-smoke.sh "$deb" || status=1
exit "$status"
