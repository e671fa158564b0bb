#!/usr/bin/env python3
"""Writes the project report's test data, assembled from the guidance's design document (its
tables of the report's fields, evidence and template, read by line) and independently of the
server's code:

  report_workshop.json      a workshop whose every report value names where it comes from
  report_golden.md          the template report of that workshop
  report_golden_empty.md    the template report of an empty document
  report_polish_prompt.txt  the user message that asks the model for the workshop's report

usage: make_report_golden.py DOCUMENT.md            writes the files beside this script
       make_report_golden.py --check DOCUMENT.md    exits 1 when one is out of date
"""
import json
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[2] / "scripts" / "texts"))
sys.path.insert(0, str(HERE.parents[1] / "src" / "workflow"))
import markdown_texts  # noqa: E402
from extract_texts import quoted  # noqa: E402

FIELD_ROWS = (2528, 2533)
EVIDENCE_ROWS = (2551, 2577)
TEMPLATE_ROWS = (2607, 2637)
DEFAULT_TITLE = (2518, 0)
PLACEHOLDER = (2535, 1)
DIGEST = (2545, 1)
POLISH = (2598, 0)


def rows(lines, span):
    for n in range(span[0], span[1] + 1):
        yield markdown_texts.cells(lines[n - 1])


def fixture(lines):
    """Every field "<step/name>", facts with an empty and a non-string value, photos and logs of
    several shapes (a 130-character summary, one without a summary)."""
    steps = [{"fields": {}} for _ in range(6)]
    for row in rows(lines, FIELD_ROWS):
        step = int(row[0])
        for name in quoted(row[1]):
            steps[step]["fields"][name] = f"<{step}/{name}>"
    steps[1]["fields"]["ignored"] = 7
    steps[0]["chosen"] = "<chosen topic>"
    steps[2]["hmwChoice"] = "<hmw choice>"
    steps[0]["boardPhotos"] = [{"id": "p1"}, {"id": "p2"}]
    steps[3]["boardPhotos"] = ["any entry counts"]
    steps[4]["boardPhotos"] = {"not": "an array"}
    long_summary = "".join(chr(0x4E00 + k) for k in range(130))
    steps[2]["activityLogs"] = [{"summary": long_summary}, {"title": "no summary"}, {"summary": 5}, "not an object"]
    steps[5]["activityLogs"] = [{"summary": "round two"}, {"summary": ""}]
    return {
        "id": "ws-report01",
        "title": "<title>",
        "teamName": "<team>",
        "members": "<members>",
        "engine": {"model": "", "port": 11434},
        "steps": steps,
        "report": {"facts": {"2.1": "<fact 2.1>", "5.2": "", "4.6": 46}},
    }


def make(lines):
    def text(at):
        return quoted(lines[at[0] - 1])[at[1]]

    def fill(template, *values):
        for v in values:
            template = template.replace("{}", v, 1)
        return template

    def evaluate(doc, words):
        def string(v, default=""):
            return v if isinstance(v, str) else default

        steps = doc.get("steps") if isinstance(doc.get("steps"), list) else []

        def step(i):
            return steps[i] if i < len(steps) and isinstance(steps[i], dict) else {}

        def fact(fid):
            facts = doc.get("report", {}).get("facts", {}) if isinstance(doc.get("report"), dict) else {}
            return string(facts.get(fid) if isinstance(facts, dict) else None, text(PLACEHOLDER))

        members = string(doc.get("members"))
        if words == "team name":
            return string(doc.get("teamName"))
        if words.startswith("title"):
            return string(doc.get("title"), text(DEFAULT_TITLE))
        if words == "members":
            return members
        if words == "chosen topic":
            return string(step(0).get("chosen"))
        if words == "HMW choice":
            return string(step(2).get("hmwChoice"))
        if words.startswith("the log digest"):
            out = []
            for i in range(6):
                logs = step(i).get("activityLogs")
                for log in logs if isinstance(logs, list) else []:
                    if isinstance(log, dict) and isinstance(log.get("summary"), str):
                        out.append(fill(text(DIGEST), str(i + 1), log["summary"][:120]))
            return out
        if words.startswith("the photo count"):
            return sum(len(step(i)["boardPhotos"]) for i in range(6) if isinstance(step(i).get("boardPhotos"), list))
        m = re.fullmatch(r'step (\d) "([^"]+)"', words)
        if m:
            fields = step(int(m.group(1))).get("fields")
            return string(fields.get(m.group(2)) if isinstance(fields, dict) else None)
        m = re.fullmatch(r'fact "([^"]+)"', words)
        if m:
            return fact(m.group(1))
        m = re.fullmatch(r'when members is not empty: "([^"]*)" with the members text; else fact "([^"]+)"', words)
        if m:
            return fill(m.group(1), members) if members else fact(m.group(2))
        raise SystemExit(f"unknown value {words!r}")

    def report(doc):
        blocks = []
        for row in rows(lines, TEMPLATE_ROWS):
            texts = quoted(row[1])
            if row[2] == "-":
                values = []
            elif row[2].startswith("when"):
                values = [evaluate(doc, row[2])]
            else:
                values = [evaluate(doc, w) for w in row[2].split("; ")]
            if len(texts) == 2:
                blocks.append(texts[0] + "\n" + fill(texts[1], *values))
            elif row[1].endswith("/ {}"):
                blocks.append(texts[0] + "\n" + values[0])
            else:
                blocks.append(texts[0])
        return "\n\n".join(blocks)

    doc = fixture(lines)
    evidence = {quoted(row[0])[0]: evaluate(doc, row[1]) for row in rows(lines, EVIDENCE_ROWS)}
    prompt = text(POLISH) + json.dumps(evidence, ensure_ascii=False, indent=2, sort_keys=True)
    return {
        "report_workshop.json": json.dumps(doc, ensure_ascii=False, indent=2, sort_keys=True) + "\n",
        "report_golden.md": report(doc),
        "report_golden_empty.md": report({}),
        "report_polish_prompt.txt": prompt,
    }


def main():
    markdown_texts.run_files(lambda lines: {HERE / name: content for name, content in make(lines).items()}, __doc__)


if __name__ == "__main__":
    main()
