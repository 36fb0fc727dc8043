#!/usr/bin/env python3
"""Memory of qvo_serial_service under a client that never reads.

Starts the service, opens a pseudo-terminal through it and then never reads from the
connection, while the terminal's other side sends as fast as it can and the client keeps
sending write requests. Prints the service's resident memory over time and whether the
service closed the connection.

usage: bench/service_slow_client.py SERVICE_BIN [--seconds N] [--allow-pty]
(--allow-pty is passed on to a service that needs it to serve pseudo-terminals)
"""
import argparse
import base64
import json
import os
import select
import socket
import struct
import subprocess
import threading
import time
import tty


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def frame(text):
    """One masked text frame, as a client sends it."""
    payload = text.encode()
    head = bytes([0x81])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    mask = os.urandom(4)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def connect(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # fills at once: never read
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = s.recv(1)
        if not chunk:
            raise SystemExit("the service refused the upgrade")
        reply += chunk
    if b" 101 " not in reply.split(b"\r\n")[0]:
        raise SystemExit("upgrade refused: " + reply.split(b"\r\n")[0].decode())
    return s


def flood_line(master, stop):
    chunk = bytes(range(256)) * 256
    while not stop.is_set():
        _, writable, _ = select.select([], [master], [], 0.1)
        if writable:
            try:
                os.write(master, chunk)
            except OSError:
                return


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("service")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--allow-pty", action="store_true")
    a = ap.parse_args()

    cmd = [a.service, "--port", "0", "--debug", "ERROR"] + (["--allow-pty"] if a.allow_pty else [])
    service = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = service.stdout.readline()
    port = int(line.split(" port ")[1].split()[0])
    master, slave = os.openpty()
    tty.setraw(master)
    slave_path = os.ttyname(slave)
    os.set_blocking(master, False)

    stop = threading.Event()
    s = connect(port)
    start_kib = rss_kib(service.pid)
    s.sendall(frame(json.dumps({"action": "open", "params": {
        "device": slave_path, "baudrate": 115200, "b_force": False, "b_9bit": False}})))
    flooder = threading.Thread(target=flood_line, args=(master, stop), daemon=True)
    flooder.start()

    write = frame(json.dumps({"action": "write", "params": {
        "device": slave_path, "buff": [0x55] * 200000}}))
    s.setblocking(False)
    closed_at = None
    peak = start_kib
    began = time.monotonic()
    next_report = began
    sent = 0
    pending = b""
    while time.monotonic() - began < a.seconds:
        now = time.monotonic()
        peak = max(peak, rss_kib(service.pid))
        if now >= next_report:
            print(f"{now - began:5.1f} s  RSS {rss_kib(service.pid) / 1024:7.1f} MiB"
                  f"  requests sent {sent}", flush=True)
            next_report += 1.0
        if closed_at is None:
            _, writable, _ = select.select([], [s], [], 0.05)
            try:
                if writable:
                    if not pending:
                        pending = write
                        sent += 1
                    pending = pending[s.send(pending):]  # whole frames, however sent
            except OSError:
                closed_at = now - began
        else:
            time.sleep(0.05)
    stop.set()
    print(f"start RSS {start_kib / 1024:.1f} MiB, peak {peak / 1024:.1f} MiB, "
          f"end {rss_kib(service.pid) / 1024:.1f} MiB")
    print("service closed the connection after %.1f s" % closed_at if closed_at is not None
          else "connection still open at the end")
    service.terminate()
    service.wait(10)


if __name__ == "__main__":
    main()
