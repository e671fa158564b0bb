#!/usr/bin/env python3
"""Times the server's PDF export of a 20-page page against Chromium printing it directly.

usage: compare.py ZARN_SERVER ROUNDS
"""
import json
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PAGES = 20


def page():
    # Chinese and Latin text on every page, so that font fallback is part of the work as it is
    # for the workshop's own pages.
    sections = []
    for n in range(1, PAGES + 1):
        lines = "".join(
            f"<p>{n}.{k} {''.join(chr(0x4E00 + (n * 97 + k * 13 + j) % 20000) for j in range(40))} "
            f"workshop notes, interview quotes and test feedback of round {k}.</p>"
            for k in range(1, 13))
        sections.append(f'<section style="page-break-after: always"><h1>Page {n}</h1>{lines}</section>')
    return ('<!doctype html><html><head><meta charset="utf-8"><title>bench</title>'
            '<style>body{font-family:sans-serif} p{margin:4px 0}</style></head><body>'
            + "".join(sections) + "</body></html>")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.025)
    sys.exit(f"pdf-export: nothing answers on port {port}")


def pages_of(path):
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout
    return next(int(line.split()[1]) for line in info.splitlines() if line.startswith("Pages:"))


def main():
    server, rounds = sys.argv[1], int(sys.argv[2])
    work = pathlib.Path(tempfile.mkdtemp(prefix="zarn-bench-pdf-"))
    proc = None
    try:
        html = page()
        (work / "page.html").write_text(html, encoding="utf-8")
        (work / "body.json").write_text(json.dumps({"html": html, "filename": "bench"}), encoding="utf-8")
        port = free_port()
        env = dict(os.environ, ZARN_PORT=str(port), ZARN_DATA_DIR=str(work / "data"),
                   ZARN_OUTPUT_DIR=str(work / "output"), ZARN_MODELS_DIR=str(work / "models"),
                   ZARN_BROWSER=shutil.which("chromium"))
        proc = subprocess.Popen([server], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(port)

        ours_cmd = ["curl", "-sS", "-f", "-o", str(work / "ours.pdf"), "-H", "Content-Type: application/json",
                    "--data-binary", f"@{work / 'body.json'}", f"http://127.0.0.1:{port}/api/export/pdf"]
        flags = ["--headless", "--disable-gpu", "--no-pdf-header-footer", f"--print-to-pdf={work / 'direct.pdf'}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def ours():
            subprocess.run(ours_cmd, check=True)

        def direct():
            profile = work / "profile"
            subprocess.run(["chromium", *flags, f"--user-data-dir={profile}", f"file://{work / 'page.html'}"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            return profile

        times = {"ours": [], "direct": []}
        for r in range(rounds + 1):  # the first round warms the caches and is not counted
            for name in ("ours", "direct") if r % 2 == 0 else ("direct", "ours"):
                start = time.perf_counter()
                left = ours() if name == "ours" else direct()
                elapsed = time.perf_counter() - start
                if left:
                    shutil.rmtree(left, ignore_errors=True)
                if r > 0:
                    times[name].append(elapsed)

        for name in ("ours", "direct"):
            t = times[name]
            print(f"{name:6}  best {min(t):.3f} s  median {statistics.median(t):.3f} s  "
                  f"pages {pages_of(work / (name + '.pdf'))}")
        best = min(times["ours"]) / min(times["direct"])
        median = statistics.median(times["ours"]) / statistics.median(times["direct"])
        print(f"ratio   best {best:.3f}  median {median:.3f}  (goal <= 1.1)")
    finally:
        if proc:
            proc.terminate()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
