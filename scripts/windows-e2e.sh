#!/usr/bin/env bash
# The Windows programs (build-win/, from scripts/build-windows.sh --tests) under wine against
# the Linux pomelo_sim and qvo_serial_service (build/): the simulator's pseudo-terminal is
# mapped as COM12 in wine's registry, a name that opens only as \\.\COM12; the Linux tool
# reaches it through qvo_serial_service.exe too. Prints one line per case and
# "N passed, N failed"; exits 1 when a case failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

exe=build-win/qvo_zigbee.exe
sim_bin=build/tools/pomelo_sim/pomelo_sim
service_bin=build/tools/qvo_serial_service/qvo_serial_service
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "windows e2e: $name ... ok"
    passed=$((passed + 1))
  else
    echo "windows e2e: $name ... FAILED"
    failed=$((failed + 1))
  fi
}

# The first line the process writes into FILE, within 10 s.
first_line() {
  for _ in $(seq 1 100); do
    if [ -s "$1" ]; then head -n 1 "$1"; return; fi
    sleep 0.1
  done
}

# wine writes \r\n for \n; reports are compared without that \r (a \r of the report's own stays).
win() { timeout 120 wine "$exe" "$@" </dev/null 2>>"$work/wine.err" | sed 's/\r$//'; return "${PIPESTATUS[0]}"; }

"$sim_bin" --new-sdk-version 0x07030101 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
pty=$(first_line "$work/sim.out")
if [ -z "$pty" ]; then
  echo "windows e2e: pomelo_sim did not start"; cat "$work/sim.err"; exit 1
fi
# Two more boards for the fleet job, on COM14 and COM15.
fleet_ptys=()
for board in a b; do
  "$sim_bin" --state "$work/fleet_$board.json" >"$work/sim_$board.out" 2>"$work/sim_$board.err" &
  pids+=($!)
  fleet_ptys+=("$(first_line "$work/sim_$board.out")")
done
# A paced one on COM16, for the runner that dies mid-write.
"$sim_bin" --line-rate 115200 --state "$work/fleet_c.json" >"$work/sim_c.out" 2>"$work/sim_c.err" &
pids+=($!)
fleet_ptys+=("$(first_line "$work/sim_c.out")")
if [ -z "${fleet_ptys[0]}" ] || [ -z "${fleet_ptys[1]}" ] || [ -z "${fleet_ptys[2]}" ]; then
  echo "windows e2e: the fleet's pomelo_sim did not start"; cat "$work"/sim_*.err; exit 1
fi
# A port of wine's registry is a port of the machine (listed, known to QueryDosDevice) once the
# server restarts; the service offers only such ports.
wine_start
wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$pty" /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM14 /t REG_SZ /d "${fleet_ptys[0]}" /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM15 /t REG_SZ /d "${fleet_ptys[1]}" /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM16 /t REG_SZ /d "${fleet_ptys[2]}" /f </dev/null >/dev/null 2>&1
wine_stop
wine_start

build/qvo_zigbee info -d "$pty" >"$work/info.linux" 2>&1
win info -d COM12 >"$work/info.windows"
check "info over COM12 reads as on Linux" cmp -s "$work/info.linux" "$work/info.windows"

# The service opens the simulator's terminal on the Linux side; the report is the same.
"$service_bin" --allow-pty --port 0 >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
port=$(first_line "$work/service.out" | sed -n 's/.* port \([0-9]*\).*/\1/p')
win info -d "$pty@127.0.0.1:$port" >"$work/info.remote"
check "info through qvo_serial_service on Linux" cmp -s "$work/info.linux" "$work/info.remote"

# The other way round: qvo_serial_service.exe offers the machine's COM12 to the Linux tool.
wine build-win/qvo_serial_service.exe --port 0 </dev/null >"$work/service_win.out" 2>>"$work/wine.err" &
pids+=($!)
port=$(first_line "$work/service_win.out" | tr -d '\r' | sed -n 's/.* port \([0-9]*\).*/\1/p')
build/qvo_zigbee info -d "COM12@127.0.0.1:$port" >"$work/info.from_windows" 2>&1
check "info through qvo_serial_service.exe under wine" \
  cmp -s "$work/info.linux" "$work/info.from_windows"
build/qvo_zigbee info -d "COM13@127.0.0.1:$port" >"$work/unknown_port.out" 2>&1
check "qvo_serial_service.exe refuses a port the machine does not have" \
  grep -q 'COM13 is not a serial line of this machine' "$work/unknown_port.out"

win info -d COM99 >"$work/missing.out"
check "a missing port ends with 255" test $? -eq 255

win info >"$work/usage.out" 2>&1
check "a usage error ends with 2" test $? -eq 2

head -c 3000 /dev/urandom >"$work/app.bin"
win update "$(winepath -w "$work/app.bin" 2>/dev/null)" -d COM12 --progress plain >"$work/update.out"
update_status=$?
# Plain progress redraws nothing: no line starts with \r; the new version is the simulator's.
check "update writes, restarts and sees the version rise" \
  grep -q $'^UPDATE .*OK$' "$work/update.out"
check "update reports the version after the restart" \
  grep -q $'SDK VERSION: \t\t07030101$' "$work/update.out"
check "update ends with 0" test "$update_status" -eq 0

# A fleet job over COM14 and COM15: each step a child process of qvo_zigbee.exe, started through
# the Windows process seam; the job's image path is relative to the job file's folder.
mkdir -p "$work/job"
cp "$work/app.bin" "$work/job/app.bin"
cat >"$work/job/job.toml" <<'JOB'
[[board]]
name = "win-a"
device = "COM14"

[[board]]
name = "win-b"
device = "COM15"

[[step]]
command = "info"

[[step]]
command = "update"
filename = "app.bin"
JOB
win fleet "$(winepath -w "$work/job/job.toml" 2>/dev/null)" --jobs 2 \
  --run-dir "$(winepath -w "$work/run" 2>/dev/null)" >"$work/fleet.out"
fleet_status=$?
check "fleet over COM14 and COM15 ends with 0" test "$fleet_status" -eq 0
# Every board's result is in the journal, both passed; each simulator took the image.
fleet_results() { python3 scripts/fleet-results.py "$work/run/journal.jsonl" | tr ' \n' '= ' | sed 's/ $//'; }
check "fleet journal: win-a and win-b passed" test "$(fleet_results 2>/dev/null)" = "win-a=passed win-b=passed"
written() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["board"]["flash_writes"])' "$1" 2>/dev/null; }
check "fleet: both simulators took writes" test "$(written "$work/fleet_a.json")" -gt 0 -a "$(written "$work/fleet_b.json")" -gt 0
# Standard output is a pipe here: plain lines, led by the board's name, no carriage return.
check "fleet prints a plain line per step result" \
  grep -q '^win-b: step 2/2 update passed' "$work/fleet.out"
check "fleet output in a pipe has no carriage return of its own" \
  test "$(sed 's/\r$//' "$work/fleet.out" | grep -c $'\r')" -eq 0

# The station page of a fleet run, served by qvo_zigbee.exe and read from Linux with curl. The
# page lingers after the run until Ctrl+C here, which also tries the Windows interrupt wait; the
# linger's own bound (120 s) only matters when that fails. The job above up to its info step.
sed -n '1,/^command = "info"$/p' "$work/job/job.toml" >"$work/job/serve.toml"
timeout --foreground 180 wine "$exe" fleet "$(winepath -w "$work/job/serve.toml" 2>/dev/null)" \
  --serve 127.0.0.1:0 --serve-linger 120 --run-dir "$(winepath -w "$work/serve_run" 2>/dev/null)" \
  </dev/null >"$work/serve.out" 2>>"$work/wine.err" &
serving=$!
pids+=("$serving")
# Waits up to 60 s for a line of serve.out that matches the pattern.
wait_for_serve_line() {
  for _ in $(seq 1 600); do
    grep -q "$1" "$work/serve.out" 2>/dev/null && return 0
    kill -0 "$serving" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
url=""
if wait_for_serve_line '^Station page: http'; then
  url=$(tr -d '\r' <"$work/serve.out" | sed -n 's|^Station page: \(http://127\.0\.0\.1:[0-9]*/\)$|\1|p' | head -n 1)
fi
check "fleet --serve prints the page's address" test -n "$url"
wait_for_serve_line '^Station page stays at'
check "fleet --serve keeps the page up after the run" grep -q '^Station page stays at' "$work/serve.out"
fetch() { curl --silent --show-error --max-time 10 "$@" 2>>"$work/curl.err"; }
fetch --output "$work/page.html" "$url"
check "the page from qvo_zigbee.exe names station.js" grep -q 'station.js' "$work/page.html"
fetch --output "$work/summary.json" "${url}summary.json"
final_states() {
  python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))
print(s["finished"], " ".join(b["name"] + "=" + b["state"] for b in s["boards"]))' "$1" 2>/dev/null
}
check "summary.json: the run finished, win-a and win-b passed" \
  test "$(final_states "$work/summary.json")" = "True win-a=passed win-b=passed"
# The journal stays open for writing while the page lingers; it is read beside that handle.
fetch --output "$work/journal.jsonl" "${url}journal.jsonl"
check "journal.jsonl from the page is the run's journal" \
  cmp -s "$work/journal.jsonl" "$work/serve_run/journal.jsonl"
check "any other path gets 404" \
  test "$(fetch --output /dev/null --write-out '%{http_code}' "${url}settings")" = 404
kill -INT "$serving" 2>/dev/null
wait "$serving"
serve_status=$?
check "fleet --serve ends on Ctrl+C with the run's status 0" test "$serve_status" -eq 0
check "the page is gone after Ctrl+C" \
  test "$(fetch --output /dev/null --write-out '%{http_code}' "${url}summary.json")" = 000

# With --json the address comes first as an event, and a linger of its own length ends the run.
win fleet "$(winepath -w "$work/job/serve.toml" 2>/dev/null)" --json --serve 127.0.0.1:0 \
  --serve-linger 1 --run-dir "$(winepath -w "$work/serve_json_run" 2>/dev/null)" >"$work/serve_json.out"
serve_json_status=$?
first_event() {
  python3 -c 'import json,sys; e=json.loads(open(sys.argv[1]).readline())
print(e["event"], e["url"].startswith("http://127.0.0.1:"))' "$work/serve_json.out" 2>/dev/null
}
check "fleet --json --serve: the page's address is the first event" \
  test "$(first_event)" = "fleet_serve True"
check "fleet --serve-linger 1 ends by itself with 0" test "$serve_json_status" -eq 0

# A runner that dies outright takes its step with it: the steps run in a job object that ends
# them when the runner's handle to it closes. The step writes an image of some 70 s of line time
# to the paced board on COM16; once the board takes writes, the runner's wine process is killed
# and the board's writes stop.
head -c 200000 /dev/urandom >"$work/job/big.bin"
printf '[[board]]\nname = "win-c"\ndevice = "COM16"\n\n[[step]]\ncommand = "update"\nfilename = "big.bin"\n' \
  >"$work/job/orphan.toml"
flash_writes() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["board"]["flash_writes"])' "$1" 2>/dev/null || echo 0
}
wine "$exe" fleet "$(winepath -w "$work/job/orphan.toml" 2>/dev/null)" \
  --run-dir "$(winepath -w "$work/orphan_run" 2>/dev/null)" </dev/null >/dev/null 2>>"$work/wine.err" &
orphan_runner=$!
for _ in $(seq 1 300); do
  [ "$(flash_writes "$work/fleet_c.json")" -gt 20 ] && break
  sleep 0.1
done
kill -KILL "$orphan_runner"
wait "$orphan_runner" 2>/dev/null
sleep 3  # the job's end, then the state file's next write (every 50 ms)
writes_after_kill=$(flash_writes "$work/fleet_c.json")
sleep 3
check "a step ends with its killed runner (the board takes no more writes)" \
  test "$(flash_writes "$work/fleet_c.json")" -eq "$writes_after_kill" -a "$writes_after_kill" -gt 20

# radiotest's modem loop runs until Ctrl+C and leaves the board in modem mode, as on Linux, so it
# comes after every other use of the simulator. SIGINT to the wine process reaches its console
# control handler, and the run closes the port and ends with 0 as on Linux.
# --foreground: timeout then passes the SIGINT to wine once; otherwise it sends it to its whole
# process group as well, and the second Ctrl+C may come after the loop has ended (and its
# handler with it), ending the run before it prints "Close port", as a second SIGINT does on Linux.
timeout --foreground 60 wine "$exe" radiotest -m MODEM -d COM12 </dev/null >"$work/modem.out" 2>>"$work/wine.err" &
modem=$!
for _ in $(seq 1 100); do
  [ "$(grep -c 'Openning port' "$work/modem.out" 2>/dev/null)" -ge 2 ] && break
  sleep 0.1
done
sleep 1
kill -INT "$modem"
wait "$modem"
modem_status=$?
check "radiotest MODEM ends on SIGINT with 0" test "$modem_status" -eq 0
check "radiotest MODEM closes its port" grep -q '^Close port' <(tr -d '\r' <"$work/modem.out" | tail -n 1)

# The package code's MD5 and AES come from BCrypt on Windows: the same package bytes (with one
# packing time: it is part of the package).
head -c 20000 /dev/urandom >"$work/boot.bin"
key=$(printf 'a%.0s' $(seq 1 64)); iv=$(printf '0%.0s' $(seq 1 32))
build/tools/pkqvo_pack/pkqvo_pack --aes-key "$key" --aes-iv "$iv" --timestamp 1700000000 "$work/boot.bin" "$work/linux.pkqvo" >/dev/null
timeout 60 wine build-win/pkqvo_pack.exe --aes-key "$key" --aes-iv "$iv" --timestamp 1700000000 \
  "$(winepath -w "$work/boot.bin")" "$(winepath -w "$work/win.pkqvo")" </dev/null >/dev/null 2>&1
check "pkqvo_pack.exe makes the package the Linux one makes" cmp -s "$work/linux.pkqvo" "$work/win.pkqvo"

# The zip's programs run from a folder of their own: nothing beside them is needed.
zip=$(bash scripts/package-windows.sh --no-build | tail -n 1)
mkdir -p "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
timeout 60 wine "$work"/unzipped/*/qvo_zigbee.exe --version </dev/null 2>>"$work/wine.err" |
  sed 's/\r$//' >"$work/version.windows"
check "the zip's qvo_zigbee.exe runs on its own" \
  cmp -s "$work/version.windows" <(build/qvo_zigbee --version)
check "the zip carries the licence" cmp -s "$work"/unzipped/*/LICENSE LICENSE

if [ "$failed" -ne 0 ]; then
  for f in "$work"/*.out "$work"/curl.err "$work"/run/*.log "$work"/*.windows "$work"/*.remote "$work"/*.from_windows "$work/wine.err"; do
    [ -f "$f" ] && { echo "--- $f"; tr -d '\r' <"$f" | tail -n 20; }
  done
fi
echo "windows e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
