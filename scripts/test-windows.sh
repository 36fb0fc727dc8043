#!/usr/bin/env bash
# The Windows stage: cross-builds the programs and the unit tests (scripts/build-windows.sh),
# runs the whole unit suite under wine through CTest, then the Windows programs against the
# Linux simulator and service (scripts/windows-e2e.sh; needs build/ from the Linux stage).
# One warm wine server serves the stage; it is killed on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! bash scripts/install-deps.sh --windows; then
  echo "windows stage skipped: wine and mingw-w64 could not be installed"
  exit 0
fi
bash scripts/build-windows.sh --tests
source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
ctest --test-dir build-win --output-on-failure --timeout 600
wine_stop
bash scripts/windows-e2e.sh
