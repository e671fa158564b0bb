#!/usr/bin/env python3
"""make_workshops.py FOLDER COUNT BYTES: COUNT workshop files of about BYTES each, as the store
writes them (sorted keys, two-space indent), the bulk in a photo data URL as real ones carry."""
import json
import os
import sys

folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
for i in range(count):
    wid = f"ws-{i:08x}"
    doc = {
        "id": wid, "title": f"Workshop {i}", "teamName": f"team {i % 7}", "members": "a, b, c",
        "tags": ["bench", f"t{i % 5}"], "createdAt": "2025-01-01T00:00:00+00:00",
        "updatedAt": f"2025-01-01T00:00:{i % 60:02d}.{i:06d}+00:00",
        "engine": {"model": "qwen3.5:4b", "port": 11434},
        "steps": [{"confirmed": i % 3 == 0, "fields": {"问题": "如何让学生更好地协作"}, "notes": []}
                  for _ in range(6)],
        "report": {"confirmed": False, "facts": {}, "markdown": ""},
        "artifacts": {"drafts": [], "saved": []},
    }
    text = json.dumps(doc, ensure_ascii=False, sort_keys=True, indent=2)
    doc["steps"][0]["photo"] = "data:image/png;base64," + "A" * max(0, size - len(text.encode()) - 40)
    with open(os.path.join(folder, wid + ".json"), "w") as f:
        f.write(json.dumps(doc, ensure_ascii=False, sort_keys=True, indent=2))
