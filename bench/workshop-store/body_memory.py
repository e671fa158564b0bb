#!/usr/bin/env python3
"""Peak and remaining resident memory of zarn-server around one 80 MiB JSON body.

body_memory.py SERVER_BINARY
Starts the server in a temporary folder, then sends each body once to PATCH /api/workshops/:id
and prints, beside the body's size, the server's peak resident size while it handled it and
what it still holds afterwards (goal: peak at most 4 x the body, memory given back)."""
import os
import socket
import subprocess
import sys
import tempfile
import time

LIMIT = 80 * 1024 * 1024


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def send(port, target, body):
    head = (f"PATCH {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head + body)
        reply = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            reply += chunk
    return reply.split(b"\r\n", 1)[0].decode()


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        port = free_port()
        env = dict(os.environ, ZARN_PORT=str(port), ZARN_DATA_DIR=os.path.join(work, "ws"))
        server = subprocess.Popen([binary], cwd=work, env=env, stdout=subprocess.DEVNULL)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    time.sleep(0.05)
            with open(os.path.join(work, "ws", "ws-bench.json"), "w") as f:
                f.write('{"id": "ws-bench", "title": "bench"}')
            n = (LIMIT - 2) // 3
            # The body alone (no such workshop: parsed, then answered 404), and a body that is
            # stored (the document, its reply and the list then hold the text too).
            bodies = [
                ("[[],[],...] (millions of empty arrays)", "ws-none", b"[" + b"[]," * (n - 1) + b"[]]"),
                ('{"members": one long text}', "ws-none", b'{"members": "' + b"m" * (LIMIT - 20) + b'"}'),
                ('{"members": ...} stored in a workshop', "ws-bench", b'{"members": "' + b"m" * (LIMIT - 20) + b'"}'),
            ]
            print(f"{'body':40} {'bytes':>10} {'status':>24} {'peak MiB':>9} {'x body':>7} "
                  f"{'before':>7} {'after':>7}")
            for name, target, body in bodies:
                time.sleep(0.5)
                before = status_kb(server.pid, "VmRSS:")
                with open(f"/proc/{server.pid}/clear_refs", "w") as f:
                    f.write("5")
                status = send(port, "/api/workshops/" + target, body)
                peak = status_kb(server.pid, "VmHWM:")
                time.sleep(1.0)
                after = status_kb(server.pid, "VmRSS:")
                print(f"{name:40} {len(body):>10} {status:>24} {peak / 1024:>9.0f} "
                      f"{peak * 1024 / len(body):>7.2f} {before / 1024:>6.0f}M {after / 1024:>6.0f}M")
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
