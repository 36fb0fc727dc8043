#!/usr/bin/env bash
# The results store's costs with the tool itself: `history --import` of a journal of 10,000
# board steps (1,000 boards, 10 steps each), importing it again, and `history board:SERIAL` on
# the store of 1,000,000 board steps that store_bench builds (run store_bench first; its folder
# is the one argument).
#   bench/store.sh BUILD_DIR STORE_BENCH_FOLDER
set -euo pipefail
build=${1:?usage: bench/store.sh BUILD_DIR STORE_BENCH_FOLDER}
big=${2:?usage: bench/store.sh BUILD_DIR STORE_BENCH_FOLDER}/big.sqlite
tool="$build/qvo_zigbee"
work=$(mktemp -d /tmp/qvo_store_sh_XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/run"
python3 - "$work/run/journal.jsonl" <<'PY'
import json, sys
t = "2026-12-18T10:00:00.000Z"
with open(sys.argv[1], "w") as f:
    f.write(json.dumps({"event": "fleet_start", "run_id": "20261218T100000Z-00000000000000aa",
                        "job": "/jobs/job.toml", "run_dir": "run", "time": t}) + "\n")
    for b in range(1000):
        board = "b%04d" % b
        for i in range(1, 11):
            f.write(json.dumps({"event": "fleet_step_start", "board": board, "index": i,
                                "command": "info", "time": t}) + "\n")
            f.write(json.dumps({"event": "fleet_step", "board": board, "index": i,
                                "status": "passed", "seconds": 0.5, "time": t}) + "\n")
        f.write(json.dumps({"event": "fleet_result", "board": board, "status": "passed",
                            "serial": "00000000cafe0001-%06d" % b, "time": t}) + "\n")
    f.write(json.dumps({"event": "fleet_summary", "passed": 1000, "failed": 0,
                        "interrupted": 0, "not_run": 0, "time": t}) + "\n")
PY
for pass in first again; do
  /usr/bin/time -f "import ($pass): %e s wall, %U s user, %S s system" \
    "$tool" history --import "$work/run" --store "$work/imported.sqlite" >/dev/null
done
echo "rows: $(sqlite3 "$work/imported.sqlite" 'SELECT count(*) FROM board_steps')"
if [ -f "$big" ]; then
  for n in 1 2 3; do
    /usr/bin/time -f "history board:SERIAL on 1,000,000 steps: %e s wall" \
      "$tool" history board:00000000cafe0001-000421 --store "$big" --json >/dev/null
  done
fi
