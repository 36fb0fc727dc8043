#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: asks apt only for what is missing, never prompts. With --windows: only the
# mingw-w64 cross toolchain and wine (about 1 GB) for scripts/build-windows.sh and the Windows
# test stage, nothing else. With --cross arm64|armhf: that Debian architecture added to dpkg, its
# cross g++ and libraries for scripts/build-cross.sh, and qemu to run its programs (the static
# build with binfmt-support, so that a program's children run too), nothing else.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Other installs may hold apt's locks for a while: wait for them rather than fail.
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=900 "$@"; }

packages=(
  cmake ninja-build g++ pkg-config ccache
  libboost1.74-dev nlohmann-json3-dev libssl-dev zlib1g-dev libserialport-dev liblz4-dev
  libtomlplusplus-dev
  libsqlite3-dev libpq-dev libpq5 postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 time tmux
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
if [ "${1:-}" = "--cross" ]; then
  arch=${2:-}
  case $arch in
    arm64 | armhf) ;;
    *)
      echo "usage: scripts/install-deps.sh --cross arm64|armhf" >&2
      exit 2
      ;;
  esac
  packages=(
    cmake ninja-build ccache pkg-config nlohmann-json3-dev
    "crossbuild-essential-$arch" qemu-user qemu-user-static binfmt-support
    "libboost1.74-dev:$arch" "libssl-dev:$arch" "zlib1g-dev:$arch" "libserialport-dev:$arch"
    "liblz4-dev:$arch" "libtomlplusplus-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch"
    "libsqlite3-dev:$arch" "libpq5:$arch"
  )
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
  fi
fi

# The independent EZSP host of the interop tests runs on Node.js: the machine's own, or Debian's.
if [ -z "${1:-}" ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# The interop tests' npm packages, pinned by tests/interop/package-lock.json; installed again only
# when the lock file changed. --ignore-scripts: nothing of theirs runs at install time.
install_npm_packages() {
  # Only the native set has them: --windows and --cross install toolchains alone.
  [ -z "${1:-}" ] || return 0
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

echo "Installing: ${missing[*]}"
# apt-get update takes the lists' lock without waiting: a few tries a while apart.
for try in 1 2 3 4 5 6; do
  apt_get update -qq && break
  [ "$try" -lt 6 ] || exit 1
  sleep 20
done
apt_get install -y -qq --no-install-recommends "${missing[@]}"
install_npm_packages "$@"
