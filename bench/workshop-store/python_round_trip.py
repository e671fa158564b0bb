# python_round_trip.py FILE ROUNDS: the same round trip with Python's json.
import json, os, sys, time
path, rounds = sys.argv[1], int(sys.argv[2])
times = []
for r in range(rounds):
    t0 = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    doc["title"] = "round %d" % r
    text = json.dumps(doc, ensure_ascii=False, indent=2, sort_keys=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)
    times.append(time.perf_counter() - t0)
times.sort()
print("python: best %.3f s, median %.3f s" % (times[0], times[len(times) // 2]))
print(times[0])
