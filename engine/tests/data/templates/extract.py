#!/usr/bin/env python3
"""Copies the built-in 3D template scripts out of a Markdown document, mechanically.

usage: extract.py DOCUMENT.md OUTDIR

The document introduces each script with a line `Template N, "id" (K lines):` followed by a
numbered list; every item holds one script line between the outermost double quotes. Each
script is written to OUTDIR/NN-id.pxp, its lines joined by line breaks without a final one.
"""
import pathlib
import re
import sys

HEADER = re.compile(r'^Template (\d+), "([a-z0-9-]+)" \((\d+) lines\):$')
ITEM = re.compile(r'^(\d+)\. "(.*)"$')


def main():
    doc, outdir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    lines = doc.read_text(encoding="utf-8").split("\n")
    count = 0
    for i, line in enumerate(lines):
        m = HEADER.match(line)
        if not m:
            continue
        number, name, length = int(m.group(1)), m.group(2), int(m.group(3))
        body, j = [], i + 1
        while len(body) < length:
            item = ITEM.match(lines[j])
            if item:
                if int(item.group(1)) != len(body) + 1:
                    raise SystemExit(f"{name}: line {item.group(1)} out of order")
                body.append(item.group(2))
            elif lines[j].strip():
                raise SystemExit(f"{name}: unexpected line {lines[j]!r}")
            j += 1
        (outdir / f"{number:02d}-{name}.pxp").write_bytes("\n".join(body).encode("utf-8"))
        count += 1
    if count != 14:
        raise SystemExit(f"found {count} templates, expected 14")


if __name__ == "__main__":
    main()
