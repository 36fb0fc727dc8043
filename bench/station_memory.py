#!/usr/bin/env python3
"""Peak memory of a fleet run's station page under readers that never read.

Runs a job of BOARDS boards whose lines are missing (each fails at once, so the journal and the
page's state are large and the run is quick) with --serve, twice: once with no reader, once with
SLOW connections asking for journal.jsonl and SLOW event streams, none of which reads a byte.
Prints the runner's peak resident memory (VmHWM) in both runs and the difference.

usage: bench/station_memory.py QVO_ZIGBEE_BIN [--boards N] [--slow N] [--hold SECONDS]
"""
import argparse
import json
import os
import socket
import subprocess
import tempfile
import time


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def slow_reader(port, path):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET /{path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    return s


def run(tool, folder, boards, slow, hold):
    job = os.path.join(folder, "job.toml")
    with open(job, "w") as f:
        for i in range(boards):
            f.write(f'[[board]]\nname = "board-{i:05d}"\ndevice = "/dev/qvo-missing"\n')
        f.write('[[step]]\ncommand = "info"\n')
    run_dir = os.path.join(folder, f"run-{slow}")
    runner = subprocess.Popen(
        [tool, "fleet", job, "--json", "--run-dir", run_dir, "--serve", "127.0.0.1:0",
         "--serve-linger", str(int(hold) + 30)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = None
    for line in runner.stdout:
        event = json.loads(line)
        if event.get("event") == "fleet_serve":
            port = int(event["url"].split(":")[2].split("/")[0])
        if event.get("event") == "fleet_summary":
            break
    readers = []
    for _ in range(slow):
        readers.append(slow_reader(port, "journal.jsonl"))
        readers.append(slow_reader(port, "events"))
    time.sleep(hold)
    peak = peak_kib(runner.pid)
    journal = os.path.getsize(os.path.join(run_dir, "journal.jsonl"))
    for r in readers:
        r.close()
    runner.terminate()
    runner.wait(30)
    return peak, journal


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--boards", type=int, default=5000)
    parser.add_argument("--slow", type=int, default=64)
    parser.add_argument("--hold", type=float, default=5.0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        alone, journal = run(args.tool, folder, args.boards, 0, args.hold)
        loaded, _ = run(args.tool, folder, args.boards, args.slow, args.hold)
    print(f"{args.boards} boards, journal {journal / 1e6:.1f} MB")
    print(f"peak without readers:                 {alone / 1024:8.1f} MB")
    print(f"peak with {args.slow} journal + {args.slow} stream readers: {loaded / 1024:8.1f} MB")
    print(f"difference:                           {(loaded - alone) / 1024:8.1f} MB")


if __name__ == "__main__":
    main()
