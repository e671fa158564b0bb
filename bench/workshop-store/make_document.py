# make_document.py FILE MEGABYTES: a workshop document that is mostly inline base64 pictures.
import base64, json, os, random, sys
path, megabytes = sys.argv[1], float(sys.argv[2])
random.seed(1)
doc = {"id": "ws-bench001", "title": "workshop", "teamName": "team", "members": "a, b, c", "steps": [],
       "engine": {"port": 11434, "model": "m"}, "report": {"markdown": "# report\n" * 200, "confirmed": False}}
picture_bytes = int(megabytes * 1_000_000 * 3 / 4 / 24)
for s in range(6):
    step = {"confirmed": False, "fields": {"target": "students", "scene": "classroom"}, "gallery": [],
            "notes": [{"value": "note " * 40, "reply": "reply " * 120, "aiPowered": True,
                       "timestamp": "2025-01-01T00:00:00.123+00:00"} for _ in range(20)]}
    for g in range(4):
        data = base64.b64encode(random.randbytes(picture_bytes)).decode()
        step["gallery"].append({"image": "data:image/png;base64," + data, "prompt": "a sketch " * 10,
                                "seed": g, "strength": 0.35})
    doc["steps"].append(step)
with open(path, "w", encoding="utf-8") as f:
    f.write(json.dumps(doc, ensure_ascii=False, indent=2, sort_keys=True))
