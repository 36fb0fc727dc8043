#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: asks apt only for what is missing, never prompts. With --windows: only the
# mingw-w64 cross toolchain and wine (about 1 GB) for scripts/build-windows.sh and the Windows
# test stage, nothing else.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libboost1.74-dev nlohmann-json3-dev libssl-dev zlib1g-dev libserialport-dev liblz4-dev
  libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 time
  groff-base help2man zsh dpkg-dev file fakeroot lintian
  chromium
)
if [ "${1:-}" = "--windows" ]; then
  # wine64 has no `wine` command of its own; wine's BCrypt needs GnuTLS for AES; the Windows
  # end-to-end cases unzip the zip they test and fetch the station page with curl.
  packages=(
    cmake ninja-build ccache
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
    libboost1.74-dev nlohmann-json3-dev libtomlplusplus-dev
    wine wine64 libgnutls30 socat zip unzip curl
  )
fi

# The independent EZSP host of the interop tests runs on Node.js: the machine's own, or Debian's.
if [ "${1:-}" != "--windows" ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# The interop tests' npm packages, pinned by tests/interop/package-lock.json; installed again only
# when the lock file changed. --ignore-scripts: nothing of theirs runs at install time.
install_npm_packages() {
  [ "${1:-}" = "--windows" ] && return 0
  local dir
  dir="$(dirname "$0")/../tests/interop"
  if [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  install_npm_packages "$@"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_npm_packages "$@"
