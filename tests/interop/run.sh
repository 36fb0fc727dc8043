#!/usr/bin/env bash
# Runs ezsp_interop.js with NODE against POMELO_SIM; 77 (skipped) when Node.js or the host
# package is not installed, unless QVO_REQUIRE_INTEROP=1 (the CI stage) makes that a failure.
set -uo pipefail
node=$1 sim=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v "$node" >/dev/null 2>&1 || [ ! -d "$here/node_modules/zigbee-herdsman" ]; then
  echo "Node.js or zigbee-herdsman is missing: run scripts/install-deps.sh"
  [ "${QVO_REQUIRE_INTEROP:-0}" = 1 ] && exit 1
  exit 77
fi
exec "$node" "$here/ezsp_interop.js" "$sim"
