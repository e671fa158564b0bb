#!/usr/bin/env python3
"""Copies the project report's texts and its template out of the guidance's design document.

usage: extract_report_texts.py DOCUMENT.md          writes report_texts.hpp here and
                                                   ../pdf/pdf_texts.hpp
       extract_report_texts.py --check DOCUMENT.md  exits 1 when either is out of date

Texts are named by line, quoting kind and position like extract_texts.py. The template and the
evidence object are read from their tables row by row: each row's texts, and the values that
fill its "{}" slots, turned from the table's words ("team name", step 2 "核心需求", fact "4.6")
into entries of the generated tables. A word the script does not know, a slot count that does
not match, or a step field missing from the table of the report's fields stops it.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "scripts" / "texts"))
import markdown_texts  # noqa: E402
from extract_texts import c_literal, constants, quoted  # noqa: E402

# (name, line, kind, index or [indices], slots)
REPORT_TEXTS = [
    ("kDefaultTitle", 2518, "q", 0, 0),
    ("kFactPlaceholder", 2535, "q", 1, 0),
    ("kDigestLine", 2545, "q", 1, 2),
    ("kPolishPrompt", 2598, "q", 0, 0),
    ("kPolishHeadings", 2600, "q", [0, 1], 0),
    ("kMembersLine", 2613, "q", 1, 1),
    ("kFactIdMissing", 2739, "q", 0, 0),
    ("kNoReport", 2740, "q", 0, 0),
    ("kMarkdownType", 2727, "q", 1, 0),
    ("kMarkdownDisposition", 2727, "b", 0, 0),
    ("kNoStore", 2727, "q", 3, 0),
]

PDF_TEXTS = [
    ("kPdfType", 2798, "q", 0, 0),
    ("kNoStore", 2798, "q", 1, 0),
    ("kDispositionPrefix", 2798, "b", 2, 0),
    ("kDefaultFileName", 2772, "q", 0, 0),
    ("kBaseAddress", 2784, "q", 0, 1),
    ("kTempHtmlName", 2786, "q", 0, 1),
    ("kTempPdfName", 2786, "q", 1, 1),
    ("kBaseTagMarker", 2816, "q", 0, 0),
    ("kHeadTag", 2816, "q", 1, 0),
    ("kBaseTag", 2816, "b", 0, 1),
    ("kBrowserFlags", 2819, "q", [0, 1, 2], 0),
    ("kPrintToPdfFlag", 2819, "q", 3, 1),
    ("kPdfMagic", 2825, "q", 0, 0),
    ("kMissingHtml", 2835, "q", 0, 0),
    ("kNoBrowser", 2836, "q", 0, 0),
    ("kWriteHtmlFailed", 2837, "q", 0, 1),
    ("kStartFailed", 2838, "q", 0, 1),
    ("kRenderFailed", 2839, "q", 0, 1),
    ("kReadPdfFailed", 2840, "q", 0, 1),
    ("kBadPdfHeader", 2841, "q", 1, 0),
]

FIELD_ROWS = (2528, 2533)     # step, field names used by the report
EVIDENCE_ROWS = (2551, 2577)  # key, value
TEMPLATE_ROWS = (2607, 2637)  # block, line(s), values of the slots

HERE = pathlib.Path(__file__).resolve().parent
OUT_REPORT = HERE / "report_texts.hpp"
OUT_PDF = HERE.parent / "pdf" / "pdf_texts.hpp"

PLAIN_SOURCES = {
    "team name": "team_name",
    "title": "title",
    "title (with its default)": "title",
    "members": "members",
    "chosen topic": "chosen_topic",
    "HMW choice": "hmw_choice",
}


def value_of(words, fields):
    """The generated entry {Source, step, key} of a value named in a table cell."""
    if words in PLAIN_SOURCES:
        return f"{{Source::{PLAIN_SOURCES[words]}, 0, {{}}}}"
    if words.startswith("the log digest"):
        return "{Source::log_digest, 0, {}}"
    if words.startswith("the photo count"):
        return "{Source::photo_count, 0, {}}"
    m = re.fullmatch(r'step (\d) "([^"]+)"', words)
    if m:
        step, name = int(m.group(1)), m.group(2)
        if name not in fields.get(step, []):
            raise SystemExit(f"step {step} field {name!r} is not among the report's fields")
        return f"{{Source::step_field, {step}, {c_literal(name)}}}"
    m = re.fullmatch(r'fact "([^"]+)"', words)
    if m:
        return f"{{Source::fact, 0, {c_literal(m.group(1))}}}"
    m = re.fullmatch(r'when members is not empty: "[^"]*" with the members text; else fact "([^"]+)"', words)
    if m:
        return f"{{Source::members_or_fact, 0, {c_literal(m.group(1))}}}"
    raise SystemExit(f"unknown value {words!r}")


def report_fields(lines):
    out = {}
    for n in range(FIELD_ROWS[0], FIELD_ROWS[1] + 1):
        row = markdown_texts.cells(lines[n - 1])
        out[int(row[0])] = quoted(row[1])
    return out


def template_table(lines, fields):
    blocks = []
    for n in range(TEMPLATE_ROWS[0], TEMPLATE_ROWS[1] + 1):
        row = markdown_texts.cells(lines[n - 1])
        texts = quoted(row[1])
        heading = texts[0]
        body = texts[1] if len(texts) > 1 else ("{}" if row[1].endswith("/ {}") else "")
        words = row[2]
        if words == "-":
            values = []
        elif words.startswith("when members"):
            values = [value_of(words, fields)]
        else:
            values = [value_of(w.strip(), fields) for w in words.split("; ")]
        if body.count("{}") != len(values):
            raise SystemExit(f"line {n}: {body.count('{}')} slots, {len(values)} values")
        blocks.append(f"    {{{c_literal(heading)}, {c_literal(body)}, {{{{{', '.join(values)}}}}}, {len(values)}}},")
    return blocks


def evidence_table(lines, fields):
    members, keys = [], []
    for n in range(EVIDENCE_ROWS[0], EVIDENCE_ROWS[1] + 1):
        row = markdown_texts.cells(lines[n - 1])
        key = quoted(row[0])[0]
        keys.append(key.encode("utf-8"))
        members.append(f"    {{{c_literal(key)}, {value_of(row[1], fields)}}},")
    if len(members) != 27 or keys != sorted(keys):
        raise SystemExit("the evidence object has 27 members in byte order")
    return members


HEAD = [
    "#pragma once",
    "// {what}, copied mechanically out of the",
    "// guidance's design document by workflow/extract_report_texts.py. Do not edit by hand. Each",
    '// "{{}}" is filled in order (fill_template).',
]


def render_report(lines):
    fields = report_fields(lines)
    blocks = template_table(lines, fields)
    evidence = evidence_table(lines, fields)
    body = [h.format(what="The project report's fixed texts, template and evidence table") for h in HEAD] + [
        "#include <array>",
        "#include <cstddef>",
        "#include <string_view>",
        "",
        "namespace zarn::report_text {",
        "",
        "// Where a value of the template or the evidence object comes from.",
        "enum class Source : unsigned char {",
        "    title,           // `title`, with its default",
        "    team_name,       // `teamName`",
        "    members,         // `members` (a text only)",
        "    chosen_topic,    // /steps/0/chosen",
        "    hmw_choice,      // /steps/2/hmwChoice",
        "    step_field,      // the field `key` of step `step`",
        "    fact,            // the report fact `key`",
        "    members_or_fact, // kMembersLine with the members when there are any, else the fact `key`",
        "    log_digest,      // the digest lines of the activity logs (a JSON array)",
        "    photo_count,     // the number of board photos (a JSON number)",
        "};",
        "",
        "struct Value {",
        "    Source source;",
        "    int step;",
        "    std::string_view key;",
        "};",
        "",
        "// One block of the report: a heading line and, for a section, its one body line whose slots",
        "// the values fill in order. Title and chapter lines have an empty body.",
        "struct Block {",
        "    std::string_view heading;",
        "    std::string_view body;",
        "    std::array<Value, 6> values;",
        "    std::size_t count;",
        "};",
        "",
        "struct EvidenceMember {",
        "    std::string_view key;",
        "    Value value;",
        "};",
        "",
    ]
    body += constants(lines, REPORT_TEXTS)
    body += ["", f"inline constexpr std::array<Block, {len(blocks)}> kTemplate = {{{{"] + blocks + ["}};"]
    body += ["", f"inline constexpr std::array<EvidenceMember, {len(evidence)}> kEvidence = {{{{"] + evidence
    body += ["}};", "", "} // namespace zarn::report_text", ""]
    return "\n".join(body)


def render_pdf(lines):
    body = [h.format(what="The fixed texts of the PDF export") for h in HEAD] + [
        "#include <array>",
        "#include <string_view>",
        "",
        "namespace zarn::pdf_text {",
        "",
    ]
    body += constants(lines, PDF_TEXTS)
    body += ["", "} // namespace zarn::pdf_text", ""]
    return "\n".join(body)


def main():
    markdown_texts.run_files(lambda lines: {OUT_REPORT: render_report(lines), OUT_PDF: render_pdf(lines)},
                             __doc__)


if __name__ == "__main__":
    main()
