#!/usr/bin/env bash
# `update` of a 256 KiB image against pomelo_sim pacing the line like a UART, at 115200,
# 460800 and 921600 baud. For each rate it prints:
#   wall_s    the whole run; xfer_s the transfer phase ("Openning file" to "Writing data" OK)
#   bound_s   bytes that crossed the line in both directions (as the simulator counts them)
#             divided by the byte rate baud/10
#   ratio     wall / bound; xfer_rat xfer / bound (target: within 1.05 at 460800 and 921600)
#   add_ms    (xfer - bound) per exchange of the transfer, in milliseconds: the host's and the
#             terminals' share of each exchange
#   cpu       user+sys of qvo_zigbee and its share of the wall time (target: under 2 % at
#             115200, under 3 % at 460800)
#   peak      maximum resident set of qvo_zigbee (target: under 16 MiB)
#   load      the 1-minute load average before the run: wall times only mean something on a
#             machine that is otherwise idle, since every exchange waits for two wake-ups
# and first, from bench/pty_bench, the floor under every exchange on this machine:
#   pty_us    one 70-byte request and 14-byte reply across a bare pseudo-terminal, in
#             microseconds, with no line pacing and no work on either side
#   floor_rat (bound + exchanges * pty_us) / bound: the best xfer_rat a pseudo-terminal allows
#   beyond_us add_ms minus pty_us: what the tool and the simulator add per exchange
#   late_us   median of how late the simulator let each reply go after its last byte was
#             through the line (its state file's release_late_us): its own share of beyond_us,
#             mostly the wake-up from its timer; the rest is the tool and two terminal hops
# and, from bench/pty_bench's BM_PtyPacedExchange (the same bare exchange with the reply held
# for the line time of 84 bytes, so that both sides sleep between exchanges as in an upgrade):
#   paced_us  its time per exchange beyond that line time: the wake-ups alone, on this machine
#   paced_rat (bound + exchanges * paced_us) / bound: the best xfer_rat such wake-ups allow
#   ours_us   add_ms minus paced_us: what the tool and the simulator's board add beyond them
#
#   bench/update_linerate.sh [BUILD_DIR] [BAUD...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(115200 460800 921600)
tool=$build/qvo_zigbee
sim_bin=$build/tools/pomelo_sim/pomelo_sim
pty_bench=$build/bench/pty_bench
for bin in "$tool" "$sim_bin" "$pty_bench" /usr/bin/time; do
  [ -x "$bin" ] || { echo "missing $bin (build it, or install the time package)" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The whole default image area (0x40000..0x80000): the image fills it exactly.
image_size=262144
exchanges=$(((image_size + 47) / 48))  # one write command per 48-byte piece
head -c "$image_size" /dev/urandom >"$work/app.bin"

# Starts a paced simulator; sets `pty` to its terminal (its first output line).
start_sim() {
  "$sim_bin" --line-rate "$1" --restart-ms 0 --state "$work/state_$1.json" \
    >"$work/sim_$1.out" 2>"$work/sim_$1.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    if [ -s "$work/sim_$1.out" ]; then pty=$(head -n 1 "$work/sim_$1.out"); return; fi
    sleep 0.05
  done
  echo "pomelo_sim did not start" >&2
  exit 1
}

stop_sim() {
  kill -TERM "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=
}

# Runs the tool under /usr/bin/time -v and timestamps its console output as it arrives;
# prints "<run wall s> <transfer wall s>".
timed_update() {
  python3 - "$work/time_$1.txt" "$tool" update "$work/app.bin" -d "$pty" -b "$1" <<'EOF'
import os, re, subprocess, sys, time
timefile, cmd = sys.argv[1], sys.argv[2:]
start = time.monotonic()
proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", timefile] + cmd,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
out, t_open, t_written = b"", None, None
done = re.compile(rb"\rWriting data +\.{30} +OK\n")
while True:
    chunk = os.read(proc.stdout.fileno(), 65536)
    if not chunk:
        break
    out += chunk
    now = time.monotonic()
    if t_open is None and b"Openning file" in out:
        t_open = now
    if t_written is None and done.search(out):
        t_written = now
err = proc.stderr.read()
proc.wait()
end = time.monotonic()
if proc.returncode != 0 or t_open is None or t_written is None:
    sys.stderr.write(out.decode(errors="replace") + err.decode(errors="replace"))
    sys.exit("update failed")
print(f"{end - start:.3f} {t_written - t_open:.3f}")
EOF
}

pty_us=$("$pty_bench" --benchmark_filter='BM_PtyExchange' --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_PtyExchange/ { print $3 }')
echo "pty_us (a bare pseudo-terminal exchange): $pty_us"
# The paced exchange of one rate, beyond its line time in microseconds; "-" for a rate that
# pty_bench does not register.
paced_us() {
  local hold=$(((840000000 + $1 / 2) / $1))
  "$pty_bench" --benchmark_filter="BM_PtyPacedExchange/$hold/" --benchmark_format=csv 2>/dev/null |
    awk -F, -v hold="$hold" '/BM_PtyPacedExchange/ { found = 1; printf "%.1f\n", $3 - hold }
      END { if (!found) print "-" }'
}

printf '%-8s %9s %9s %9s %7s %9s %7s %7s %8s %8s %9s %5s %9s %9s %7s %8s %9s %7s\n' \
  baud wall_s xfer_s bound_s ratio xfer_rat add_ms cpu_s cpu_pct peak_MiB line_bytes load \
  floor_rat beyond_us late_us paced_us paced_rat ours_us
for baud in "${rates[@]}"; do
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  paced=$(paced_us "$baud")
  start_sim "$baud"
  read -r wall xfer < <(timed_update "$baud")
  stop_sim
  read -r bytes late_us < <(python3 -c 'import json,sys; l=json.load(open(sys.argv[1]))["line"]; print(l["bytes_to_host"]+l["bytes_from_host"], l["release_late_us"]["median"])' "$work/state_$baud.json")
  user=$(sed -n 's/.*User time (seconds): //p' "$work/time_$baud.txt")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/time_$baud.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time_$baud.txt")
  awk -v baud="$baud" -v wall="$wall" -v xfer="$xfer" -v bytes="$bytes" -v user="$user" \
      -v sys="$sys" -v rss="$rss" -v load="$load" -v n="$exchanges" -v pty="$pty_us" \
      -v late="$late_us" -v paced="$paced" 'BEGIN {
    bound = bytes / (baud / 10); cpu = user + sys; add_us = 1e6 * (xfer - bound) / n
    if (paced == "-") { paced_rat = "-"; ours = "-" }
    else { paced_rat = sprintf("%.3f", (bound + n * paced / 1e6) / bound); ours = sprintf("%.1f", add_us - paced) }
    printf "%-8d %9.3f %9.3f %9.3f %7.3f %9.3f %7.3f %7.2f %7.2f%% %8.1f %9d %5s %9.3f %9.1f %7d %8s %9s %7s\n",
      baud, wall, xfer, bound, wall / bound, xfer / bound, add_us / 1000, cpu, 100 * cpu / wall,
      rss / 1024, bytes, load, (bound + n * pty / 1e6) / bound, add_us - pty, late, paced,
      paced_rat, ours }'
done
