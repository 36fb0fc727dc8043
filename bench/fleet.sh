#!/usr/bin/env bash
# `qvo_zigbee fleet` over many pomelo_sim boards, each paced like a UART, each taking a 64 KiB
# `update`. Prints:
#   one       wall time of one such `update` alone at 460800 baud (the plain command)
#   fleet16   wall time of a fleet of 16 such boards, all at once (--jobs 16)
#   ratio     fleet16 / one (target: at most 1.15)
#   cpu       user+sys of the fleet process itself (its children not counted) and its share of
#             one core over the run (target: at most 1 %)
#   peak      the fleet process's peak resident set, VmHWM (target: at most 16 MiB)
#   load      the 1-minute load average before each run: wall times only mean something on a
#             machine that is otherwise idle
# then the same 16-board run without and with `--serve 127.0.0.1:0` and one page open in headless
# Chromium for the whole run (FLEET_SERVE_ROUNDS pairs, 3 unless told; the medians count): the
# fleet process's cpu share and peak, and what serving adds (targets: at most +1 % of one core,
# at most +8 MiB),
# then a fleet of 64 boards at 115200 (--jobs 64 unless FLEET_JOBS64 says otherwise), and
# whether every board's result is in its journal,
# then 16 boards named by board serial (`board:N`, found by one probe pass, each board starting
# as soon as its own line is found) at 460800 against the one board alone (target: at most 1.15), and what finding 16 names
# costs: one `list --identify` pass over the 16 lines (target: one probe round, about 3 s); wall
# time and CPU time, the CPU of the whole tree (the fleet and every child) as well.
#
#   bench/fleet.sh [BUILD_DIR]
#   FLEET_PARTS=names bench/fleet.sh   only the one board alone and the boards named by serial
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
tool=$(realpath "$build/qvo_zigbee")
sim_bin=$build/tools/pomelo_sim/pomelo_sim
for bin in "$tool" "$sim_bin"; do
  [ -x "$bin" ] || { echo "missing $bin (build it)" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pids=()
cleanup() {
  if [ ${#sim_pids[@]} -gt 0 ]; then kill "${sim_pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

image_size=65536
head -c "$image_size" /dev/urandom >"$work/app.bin"

# The serial-number record pomelo_sim's --sn takes for board serial 1122334455667788-<N>.
serial_record() {
  python3 -c '
import sys
r = bytearray((0x1122334455667788).to_bytes(8, "little") + bytes(4) +
              int(sys.argv[1]).to_bytes(3, "little") + b"\xff")
for b in r[:15]: r[15] ^= b
print(r.hex())' "$1"
}

# Starts N paced simulators named sim_<baud>_<i>; their terminals go to `ptys`. With "named",
# board i answers with board serial ...-00000i.
start_sims() {
  local count=$1 baud=$2 named=${3:-}
  ptys=()
  for i in $(seq "$count"); do
    local sn=()
    [ -n "$named" ] && sn=(--sn "$(serial_record "$i")")
    "$sim_bin" --line-rate "$baud" --restart-ms 0 --state "$work/state_${baud}_$i.json" "${sn[@]}" \
      >"$work/sim_${baud}_$i.out" 2>"$work/sim_${baud}_$i.err" &
    sim_pids+=($!)
  done
  for i in $(seq "$count"); do
    local out=$work/sim_${baud}_$i.out
    for _ in $(seq 200); do [ -s "$out" ] && break; sleep 0.05; done
    [ -s "$out" ] || { echo "pomelo_sim $i did not start" >&2; exit 1; }
    ptys+=("$(head -n 1 "$out")")
  done
}

stop_sims() {
  kill -TERM "${sim_pids[@]}" 2>/dev/null || true
  wait "${sim_pids[@]}" 2>/dev/null || true
  sim_pids=()
}

# A job of one `update` step over the boards of `ptys`.
write_job() {
  local job=$1 baud=$2
  {
    printf '[defaults]\nbaudrate = %d\n\n' "$baud"
    local i=0
    for pty in "${ptys[@]}"; do
      i=$((i + 1))
      printf '[[board]]\nname = "sim-%02d"\ndevice = "%s"\n\n' "$i" "$pty"
    done
    printf '[[step]]\ncommand = "update"\nfilename = "%s"\n' "$work/app.bin"
  } >"$job"
}

# Runs a command and prints "<wall s> <cpu s of the process itself> <peak KiB> <exit status>
# <pages>": the process's own user+sys from /proc/PID/stat once it has ended (before it is
# reaped), its VmHWM sampled while it runs. Its output goes to the file of the first argument.
# With PAGE_BROWSER set (a command line), the browser opens the "Station page: URL" the run
# prints as soon as it is there and is ended after the run; <pages> is then the most
# connections to the page's port seen at once (0 without a browser).
measure() {
  python3 - "$@" <<'PYEOF'
import os, re, shlex, signal, subprocess, sys, threading, time
log, cmd = sys.argv[1], sys.argv[2:]
browser_cmd = shlex.split(os.environ.get("PAGE_BROWSER", ""))
start = time.monotonic()
with open(log, "wb") as out:
    proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT)
peak = 0
pages = 0
browser = None
port = None
ended = threading.Event()

def page_url():
    with open(log, "rb") as text:
        found = re.search(rb"^Station page: (http://[^\s]+:(\d+)/)$", text.read(), re.M)
    return (found.group(1).decode(), int(found.group(2))) if found else (None, None)

def connections_to(port):
    # Established TCP connections whose local port is the page's (the server's side).
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                for row in list(rows)[1:]:
                    local, state = row.split()[1], row.split()[3]
                    if state == "01" and int(local.rsplit(":", 1)[1], 16) == port:
                        count += 1
        except OSError:
            pass
    return count

def sample():
    global peak, pages, browser, port
    while not ended.is_set():
        try:
            with open(f"/proc/{proc.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        if browser_cmd and browser is None:
            url, port = page_url()
            if url:
                browser = subprocess.Popen(browser_cmd + [url], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           start_new_session=True)
        if port:
            pages = max(pages, connections_to(port))
        ended.wait(0.05)

sampler = threading.Thread(target=sample)
sampler.start()
os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
end = time.monotonic()
with open(f"/proc/{proc.pid}/stat") as stat:
    fields = stat.read().rsplit(")", 1)[1].split()
ticks = os.sysconf("SC_CLK_TCK")
cpu = (int(fields[11]) + int(fields[12])) / ticks  # utime, stime: this process alone
ended.set()
sampler.join()
proc.wait()
if browser:
    # Chromium's own helpers are in its session: end them all, then reap it.
    try:
        os.killpg(browser.pid, signal.SIGTERM)
        browser.wait(timeout=10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()
print(f"{end - start:.3f} {cpu:.2f} {peak} {proc.returncode} {pages}")
PYEOF
}

load() { cut -d ' ' -f 1 /proc/loadavg; }

# Runs a command (output to the file of the first argument) and prints "<wall s> <cpu s of the
# whole tree: the process and every child it waited for> <exit status>".
measure_tree() {
  python3 - "$@" <<'PYEOF'
import resource, subprocess, sys, time
log, cmd = sys.argv[1], sys.argv[2:]
start = time.monotonic()
with open(log, "wb") as out:
    code = subprocess.call(cmd, stdout=out, stderr=subprocess.STDOUT)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.2f} {code}")
PYEOF
}

# 16 boards named board:1 ... board:16, found by the run's one probe pass.
names_part() {
  start_sims 16 460800 named
  local extra
  extra=$(IFS=:; echo "${ptys[*]}")
  {
    printf '[defaults]\nbaudrate = 460800\n\n'
    for i in $(seq 16); do printf '[[board]]\nname = "sim-%02d"\ndevice = "board:%d"\n\n' "$i" "$i"; done
    printf '[[step]]\ncommand = "update"\nfilename = "%s"\n' "$work/app.bin"
  } >"$work/named16.toml"
  local load_probe load_named probe_wall probe_cpu probe_rc wall cpu peak rc tree_wall tree_cpu tree_rc
  load_probe=$(load)
  read -r probe_wall probe_cpu probe_rc < <(QVO_EXTRA_PORTS=$extra measure_tree "$work/probe16.log" \
    "$tool" list --identify -b 460800)
  [ "$probe_rc" = 0 ] || { cat "$work/probe16.log" >&2; echo "list --identify failed" >&2; exit 1; }
  grep -c '1122334455667788-0000' "$work/probe16.log" | xargs printf 'boards found by one pass: %s of 16\n'
  load_named=$(load)
  read -r wall cpu peak rc _ < <(QVO_EXTRA_PORTS=$extra measure "$work/named16.log" "$tool" fleet \
    "$work/named16.toml" --jobs 16 --run-dir "$work/run_named")
  [ "$rc" = 0 ] || { cat "$work/named16.log" >&2; echo "the named fleet of 16 failed ($rc)" >&2; exit 1; }
  rm -rf "$work/run_named2"
  read -r tree_wall tree_cpu tree_rc < <(QVO_EXTRA_PORTS=$extra measure_tree "$work/named16b.log" \
    "$tool" fleet "$work/named16.toml" --jobs 16 --run-dir "$work/run_named2")
  [ "$tree_rc" = 0 ] || { cat "$work/named16b.log" >&2; echo "the named fleet failed ($tree_rc)" >&2; exit 1; }
  # The same boards by their lines, for the part the names cost on this machine now.
  write_job "$work/lines16.toml" 460800
  local lines_wall
  read -r lines_wall _ _ _ _ < <(measure "$work/lines16.log" "$tool" fleet "$work/lines16.toml" \
    --jobs 16 --run-dir "$work/run_lines")
  stop_sims
  read -r results passed < <(journal_results "$work/run_named/journal.jsonl")
  printf '16@460800 by their lines: wall %.3f s (ratio %.3f to one alone)\n' "$lines_wall" \
    "$(awk -v w="$lines_wall" -v o="$one" 'BEGIN { print w / o }')"
  printf 'probe 16 lines (list --identify): wall %.3f s, cpu %.2f s, load %s\n' \
    "$probe_wall" "$probe_cpu" "$load_probe"
  awk -v one="$one" -v wall="$wall" -v cpu="$cpu" -v peak="$peak" -v l="$load_named" \
      -v tw="$tree_wall" -v tc="$tree_cpu" -v res="$passed/$results" 'BEGIN {
    printf "16@460800 board: names: wall %.3f s (ratio %.3f to one alone, %.3f s), fleet cpu %.2f s, " \
      "peak %.1f MiB, load %s, passed %s; again: wall %.3f s, cpu of the whole tree %.2f s\n",
      wall, wall / one, one, cpu, peak / 1024, l, res, tw, tc }'
}

# Every board of the journal with its result; prints "<results> <passed>".
journal_results() {
  python3 scripts/fleet-results.py "$1" | awk '{ n++; if ($2 == "passed") p++ } END { print n + 0, p + 0 }'
}

# One board alone: the plain command.
load_one=$(load)
start_sims 1 460800
read -r one _ _ rc _ < <(measure "$work/one.log" "$tool" update "$work/app.bin" -d "${ptys[0]}" -b 460800)
stop_sims
[ "$rc" = 0 ] || { cat "$work/one.log" >&2; echo "the single update failed" >&2; exit 1; }
printf 'one board alone: wall %.3f s, load %s\n' "$one" "$load_one"
if [ "${FLEET_PARTS:-all}" = names ]; then
  names_part
  exit 0
fi

# Sixteen at once.
start_sims 16 460800
write_job "$work/job16.toml" 460800
load_16=$(load)
read -r wall16 cpu16 peak16 rc16 _ < <(measure "$work/fleet16.log" "$tool" fleet "$work/job16.toml" \
  --jobs 16 --run-dir "$work/run16")
stop_sims
[ "$rc16" = 0 ] || { cat "$work/fleet16.log" >&2; echo "the fleet of 16 failed ($rc16)" >&2; exit 1; }
read -r results16 passed16 < <(journal_results "$work/run16/journal.jsonl")

printf '%-10s %8s %8s %7s %7s %8s %9s %6s %6s %8s\n' \
  boards one_s fleet_s ratio cpu_s cpu_pct peak_MiB load1 load16 results
awk -v one="$one" -v wall="$wall16" -v cpu="$cpu16" -v peak="$peak16" -v l1="$load_one" \
    -v l16="$load_16" -v res="$passed16/$results16" 'BEGIN {
  printf "%-10s %8.3f %8.3f %7.3f %7.2f %7.2f%% %9.1f %6s %6s %8s\n",
    "16@460800", one, wall, wall / one, cpu, 100 * cpu / wall, peak / 1024, l1, l16, res }'

# What serving the station page costs the 16-board run: pairs of runs without and with
# --serve and one page open, in turn, so that a change of the machine's load meets both.
# --serve-linger 0: the run ends by itself.
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "chromium is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
rounds=${FLEET_SERVE_ROUNDS:-3}
start_sims 16 460800
write_job "$work/job16.toml" 460800
serve_rows=()
for round in $(seq "$rounds"); do
  for mode in plain serve; do
    rm -rf "$work/run_$mode"
    args=(--jobs 16 --run-dir "$work/run_$mode")
    PAGE_BROWSER=
    if [ "$mode" = serve ]; then
      args+=(--serve 127.0.0.1:0 --serve-linger 0)
      rm -rf "$work/chrome"
      PAGE_BROWSER="$browser --headless=new --no-sandbox --disable-gpu"
      PAGE_BROWSER+=" --user-data-dir=$work/chrome --remote-debugging-port=0"
    fi
    export PAGE_BROWSER
    round_load=$(load)
    read -r wall cpu peak rc pages < <(measure "$work/fleet_$mode.log" "$tool" fleet \
      "$work/job16.toml" "${args[@]}")
    [ "$rc" = 0 ] || { cat "$work/fleet_$mode.log" >&2; echo "the $mode fleet of 16 failed ($rc)" >&2; exit 1; }
    if [ "$mode" = serve ] && [ "$pages" -lt 1 ]; then
      echo "round $round: no page reached the station server" >&2; exit 1
    fi
    serve_rows+=("$mode $wall $cpu $peak $round_load $pages")
  done
done
stop_sims
printf '%s\n' "${serve_rows[@]}" | awk '
  function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
      t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  { n[$1]++; share[$1, n[$1]] = 100 * $3 / $2; peak[$1, n[$1]] = $4 / 1024
    printf "16@460800 %-5s wall %6.3f s  cpu %5.2f s (%5.2f%%)  peak %5.1f MiB  load %-5s  " \
      "connections to the page %d\n", $1, $2, $3, 100 * $3 / $2, $4 / 1024, $5, $6 }
  END {
    for (mode in n) {
      for (i = 1; i <= n[mode]; i++) { s[i] = share[mode, i]; p[i] = peak[mode, i] }
      med_share[mode] = median(s, n[mode]); med_peak[mode] = median(p, n[mode])
    }
    printf "serving with one page (medians of %d): cpu %.2f%% -> %.2f%% (%+.2f points of one core, " \
      "target +1), peak %.1f -> %.1f MiB (%+.1f MiB, target +8)\n", n["plain"],
      med_share["plain"], med_share["serve"], med_share["serve"] - med_share["plain"],
      med_peak["plain"], med_peak["serve"], med_peak["serve"] - med_peak["plain"]
  }'

unset PAGE_BROWSER

# Sixty-four at 115200: every board's result must reach the journal.
jobs64=${FLEET_JOBS64:-64}
start_sims 64 115200
write_job "$work/job64.toml" 115200
load_64=$(load)
read -r wall64 cpu64 peak64 rc64 _ < <(measure "$work/fleet64.log" "$tool" fleet "$work/job64.toml" \
  --jobs "$jobs64" --run-dir "$work/run64")
stop_sims
read -r results64 passed64 < <(journal_results "$work/run64/journal.jsonl")
printf '64@115200 (--jobs %s): exit %s, wall %.3f s, fleet cpu %.2f s (%.2f%%), peak %.1f MiB, ' \
  "$jobs64" "$rc64" "$wall64" "$cpu64" "$(awk -v c="$cpu64" -v w="$wall64" 'BEGIN { print 100 * c / w }')" \
  "$(awk -v p="$peak64" 'BEGIN { print p / 1024 }')"
printf 'load %s, results in journal %s of 64, passed %s\n' "$load_64" "$results64" "$passed64"
[ "$results64" = 64 ] || { tail -n 40 "$work/fleet64.log" >&2; exit 1; }

names_part
