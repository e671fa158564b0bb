# python_action.py FILE OUTPUT ROUNDS: the same action's work with Python's json: load, set the
# field, the document written with sorted keys and indent 2 and renamed into place, the snapshot
# written the same way, and the reply {"workshop": document} written compactly.
import json, os, sys, time
path, output, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(output, exist_ok=True)
times = []
for r in range(rounds):
    t0 = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    doc["steps"][2]["fields"]["scene"] = str(r)
    text = json.dumps(doc, ensure_ascii=False, indent=2, sort_keys=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fdatasync(f.fileno())
    os.replace(path + ".tmp", path)
    with open(os.path.join(output, "workshop-snapshot.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(doc, ensure_ascii=False, indent=2, sort_keys=True))
    reply = json.dumps({"workshop": doc}, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    times.append(time.perf_counter() - t0)
times.sort()
print("python: best %.3f s, median %.3f s (reply %d characters)" % (times[0], times[len(times) // 2], len(reply)))
print(times[0])
