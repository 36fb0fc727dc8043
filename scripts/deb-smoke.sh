#!/usr/bin/env bash
# Unpacks a qvo-zigbee .deb into a scratch root and runs what it installed: the installed
# qvo_zigbee reads `info` from the installed pomelo_sim. Also checks the package's metadata,
# stripped binaries, pages and completions, runs lintian where it is installed, and prints the
# sizes. A package of another architecture (arm64, armhf) runs under qemu-user, with that
# architecture's libraries installed (scripts/install-deps.sh --cross ARCH).
#   scripts/deb-smoke.sh PACKAGE.deb
set -euo pipefail

deb=$(realpath "$1")
root=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "deb-smoke: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
arch=$(dpkg-deb -f "$deb" Architecture)
# How the package's programs run here, and what file(1) calls their machine.
run=()
case $arch in
  amd64) machine='x86-64' ;;
  arm64) machine='ARM aarch64' ;;
  armhf) machine='ARM, EABI5' ;;
  *) fail "no check for a package of $arch" ;;
esac
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  case $arch in
    arm64) run=(qemu-aarch64) ;;
    armhf) run=(qemu-arm) ;;
    *) fail "no emulator for a package of $arch" ;;
  esac
fi
for f in usr/bin/qvo_zigbee usr/bin/pomelo_sim usr/bin/pkqvo_pack usr/bin/qvo_serial_service \
         usr/share/man/man1/qvo_zigbee.1.gz usr/share/man/man1/qvo_serial_service.1.gz \
         usr/share/bash-completion/completions/qvo_zigbee \
         usr/share/zsh/vendor-completions/_qvo_zigbee \
         usr/lib/systemd/system/qvo_serial_service.service usr/share/doc/qvo-zigbee/copyright \
         usr/share/doc/qvo-zigbee/changelog.gz; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
for b in "$bin"/*; do
  file -L "$b" | grep -q ', stripped' || fail "$(basename "$b") is not stripped"
  file -L "$b" | grep -qF "$machine" || fail "$(basename "$b") is not an $arch program"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case $depends in *libserialport0*) ;; *) fail "Depends lacks libserialport0" ;; esac
version=$(dpkg-deb -f "$deb" Version)
[ "$("${run[@]}" "$bin/qvo_zigbee" --version | head -n 1)" = "qvo_zigbee $version" ] ||
  fail "--version is not $version"
"${run[@]}" "$bin/qvo_zigbee" --version | grep -q '^License Apache-2\.0: ' ||
  fail "--version does not name the licence"
grep -qx 'License: Apache-2.0' "$root/usr/share/doc/qvo-zigbee/copyright" ||
  fail "the copyright file does not name Apache-2.0"
# No maintainer script enables the unit.
dpkg-deb -e "$deb" "$root/DEBIAN"
if ls "$root/DEBIAN" | grep -qE '^(pre|post)(inst|rm)$'; then fail "maintainer scripts present"; fi

# The unit as systemd reads it (no message at all), and its sandbox: an exposure under 4 ("OK")
# in systemd-analyze security, whose threshold counts in tenths. Where systemd is present.
if command -v systemd-analyze >/dev/null; then
  unit=$root/qvo_serial_service.service
  sed "s#^ExecStart=/usr/bin/#ExecStart=$bin/#" \
    "$root/usr/lib/systemd/system/qvo_serial_service.service" >"$unit"
  verify=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "unit refused: $verify"
  [ -z "$verify" ] || fail "unit warnings: $verify"
  systemd-analyze security --offline=true --threshold=39 "$unit" >/dev/null ||
    fail "unit exposure 4 or more: $(systemd-analyze security --offline=true "$unit" | tail -n 1)"
  echo "unit: $(systemd-analyze security --offline=true "$unit" | tail -n 1)"
fi

# A version bump needs its changelog entry.
changelog_version=$(zcat "$root/usr/share/doc/qvo-zigbee/changelog.gz" | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "changelog's last entry is $changelog_version, not $version"

warnings=$(zcat "$root/usr/share/man/man1/qvo_zigbee.1.gz" | groff -ww -man -Tutf8 -z 2>&1)
[ -z "$warnings" ] || fail "man page warnings: $warnings"

# The installed tool against the installed simulator.
"${run[@]}" "$bin/pomelo_sim" --state "$root/state.json" >"$root/sim.out" 2>"$root/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$root/sim.out" ] && break; sleep 0.05; done
pty=$(head -n 1 "$root/sim.out")
[ -n "$pty" ] || fail "pomelo_sim did not start"
out=$("${run[@]}" "$bin/qvo_zigbee" info -d "$pty" | tr -d "\\0") || fail "info failed: $out"
grep -q 'Close port .*OK$' <<<"$out" || fail "info did not close the port: $out"
"${run[@]}" "$bin/qvo_zigbee" list >/dev/null || fail "list failed"

# Debian's own check. The maintainer is a build setting (QVO_DEB_MAINTAINER); its placeholder
# default is the one error let through, and only while the package still carries it.
if command -v lintian >/dev/null; then
  placeholder="qvo_zigbee developers <qvo-zigbee@localhost>"
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
  echo "$report"
  errors=$(grep '^E: ' <<<"$report" || true)
  if [ "$(dpkg-deb -f "$deb" Maintainer)" = "$placeholder" ]; then
    errors=$(grep -v -E '^E: [^ ]+ bogus-mail-host(-in-debian-changelog)?( |$)' <<<"$errors" || true)
  fi
  [ -z "$errors" ] || fail "lintian errors: $errors"
else
  echo "deb-smoke: lintian not installed, Debian's check skipped"
fi

echo "package: $(basename "$deb") $(stat -c %s "$deb") bytes"
echo "installed qvo_zigbee: $(stat -c %s "$bin/qvo_zigbee") bytes"
echo "deb-smoke: OK"
