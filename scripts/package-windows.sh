#!/usr/bin/env bash
# Makes build-win/qvo_zigbee-<version>-win64.zip: the Windows programs (stripped; static, so each
# is the one file a user copies), LICENSE, README.md and the guides it points to (docs/). Builds
# them first with scripts/build-windows.sh unless --no-build. Prints the path of the zip last.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
  bash scripts/build-windows.sh >&2
fi
out=build-win
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
name=qvo_zigbee-$version-win64
stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"

for exe in qvo_zigbee.exe pkqvo_pack.exe qvo_serial_service.exe; do
  if [ -f "$out/$exe" ]; then x86_64-w64-mingw32-strip -o "$stage/$exe" "$out/$exe"; fi
done
cp LICENSE README.md "$stage/"
mkdir "$stage/docs"
cp docs/*.md docs/*.png "$stage/docs/"

# Fixed times and order, so one tree gives one zip.
find "$stage" -exec touch -d @0 {} +
(cd "$out" && find "$name" -type f | LC_ALL=C sort | zip -q -X -@ "$name.zip")
rm -rf "$stage"
echo "$out/$name.zip"
