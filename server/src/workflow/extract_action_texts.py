#!/usr/bin/env python3
"""Copies the fixed texts of the step actions, and their table of names and accepted steps, out
of their Markdown design document.

usage: extract_action_texts.py DOCUMENT.md          writes step_action_texts.hpp beside this script
       extract_action_texts.py --check DOCUMENT.md  exits 1 when step_action_texts.hpp is out of date

A text is named by its line in the document, the kind of quoting ("q": double-quoted, "b":
between backquotes) and its position among the texts of that kind on the line (0-based); a row
of kind "w" takes the blank-separated words of a line between two markers (\\n there stands for a
line break); a row of kind "j" joins its pieces with line breaks, each piece a (line, kind, index)
place or a literal piece of ASCII punctuation. A text that carries "{}" slots is checked for the
number of slots its caller fills. Nothing is typed by hand: the header is the document's bytes.
"""
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # the sibling script imported below leaves no cache here
from extract_texts import c_literal, declaration, pick, read_document, write_or_check  # noqa: E402

# The table of action names: its first and last row.
ACTION_ROWS = (209, 277)

# (name, line or [lines], kind, index or [indices] or (start, end) markers, slots or None)
TEXTS = [
    # Dispatch
    ("kUnsupportedAction", 196, "q", 0, 1),
    ("kInvalidStepIndex", 197, "q", 1, 0),
    # Text helpers
    ("kQuoteMarks", 363, "w", ("among ", " removed"), 0),
    ("kSentenceEnds", 366, "w", ("cut at any of ", " (the terminator"), 0),
    ("kLongSentenceEnds", 367, "w", ("but at ", " only"), 0),
    ("kPersonaGenderDetail", 401, "q", 1, 0),
    ("kPersonaAgeDetail", 402, "q", 1, 0),
    ("kPersonaRoleDetail", 403, "q", 0, 0),
    ("kCurrentInterviewee", 411, "q", 0, 0),
    ("kIntervieweeFieldPointer", 412, "q", 0, 0),
    ("kIntervieweeFallback", 413, "q", 1, 0),
    ("kDocumentTextPointers", 416, "q", [0, 1, 2, 3, 4, 5, 6, 7, 8], 0),
    # Field and confirmation actions
    ("kMissingFieldName", 521, "q", 1, 0),
    # Board photos and discussion rounds
    ("kDefaultPhotoName", 564, "q", 1, 0),
    ("kDefaultActivityTitle", 570, "q", 1, 0),
    ("kMissingPhoto", 597, "q", 0, 0),
    ("kPhotoTooLarge", 597, "q", 1, 0),
    ("kUploadNoteValue", 611, "q", 2, 1),
    ("kUploadNoteReply", 611, "q", 4, 0),
    ("kRoundVisionPrompt", 626, "q", 2, 0),
    # Topic actions
    ("kTopicField", 687, "b", 2, 0),
    ("kCandidateMissing", 711, "q", 1, 0),
    ("kChooseTopicNoteValue", 715, "q", 0, 1),
    ("kChooseTopicNoteReply", 715, "q", 1, 0),
    ("kCandidatesNoteFeedback", 729, "q", 0, 1),
    ("kCandidatesNote", 729, "q", 1, 0),
    ("kCandidatesReplyByModel", 730, "q", 0, 0),
    ("kCandidatesReplyBuiltIn", 730, "q", 1, 0),
    # Interview guide and records
    ("kQuestionsField", 778, "b", 3, 0),
    ("kNoGuideDraft", 827, "q", 0, 0),
    ("kConfirmGuideNoteValue", 831, "q", 0, 1),
    ("kConfirmGuideNoteReply", 831, "q", 1, 0),
    ("kGuideNoteFeedback", 840, "q", 0, 1),
    ("kGuideNote", 840, "q", 1, 0),
    ("kGuideNoteReply", 840, "q", 2, 0),
    ("kNumberedInterviewee", 846, "q", 0, 1),
    ("kAddInterviewNoteValue", 851, "q", 0, 2),
    ("kAddInterviewNoteReply", 851, "q", 1, 2),
    ("kMissingInterviewId", 855, "q", 0, 0),
    # Interview quotes and discovery card
    ("kEmptyRecording", 943, "q", 0, 0),
    ("kQuotePrompt", 946, "q", 0, 3),
    ("kRecordingNoteValue", 950, "q", 0, 1),
    ("kRecordingNoteReply", 950, "q", 2, 1),
    ("kHintNeedsTranscript", 954, "q", 0, 0),
    ("kHintSystem", 956, "q", 0, 0),
    ("kHintPrompt", None, "j",
     [(957, "q", 0), (958, "q", 0), '"""', "{}", '"""', "", (961, "q", 0), ((962, "q", 0), (962, "b", 0))], 3),
    ("kHintReasonDefault", 965, "q", 0, 0),
    ("kSelectQuoteEmpty", 969, "q", 0, 0),
    ("kSelectQuoteNoteValue", 972, "q", 0, 1),
    ("kSelectQuoteNoteReply", 972, "q", 1, 0),
    ("kDescriptionNoteValue", 984, "q", 0, 0),
    ("kDescriptionNoteReply", 984, "q", 1, 0),
    ("kCardIncomplete", 989, "q", 0, 0),
    ("kCardNoteValue", 996, "q", 0, 1),
    ("kCardNoteReply", 996, "q", 2, 2),
]

HERE = pathlib.Path(__file__).resolve().parent
OUT_HEADER = HERE / "step_action_texts.hpp"


def words(lines, line, markers):
    text = lines[line - 1]
    start = text.index(markers[0]) + len(markers[0])
    end = text.index(markers[1], start)
    return [w.replace("\\n", "\n") for w in text[start:end].split()]


def joined(lines, pieces):
    out = []
    for piece in pieces:
        if isinstance(piece, str):
            if re.search(r"[^\x20-\x7e]", piece):
                raise SystemExit(f"literal piece {piece!r} is not ASCII punctuation")
            out.append(piece)
        elif isinstance(piece[0], tuple):
            out.append("".join(pick(lines, *p) for p in piece))
        else:
            out.append(pick(lines, *piece))
    return "\n".join(out)


def action_rows(lines):
    """(name, accepted, step) of each row: any index, the six steps, or one step."""
    rows = []
    for n in range(ACTION_ROWS[0], ACTION_ROWS[1] + 1):
        cells = [c.strip() for c in lines[n - 1].strip().strip("|").split("|")]
        name = cells[0].strip("`")
        if cells[1] == "any":
            rows.append((name, "any", 0))
        elif cells[1] == "0 to 5":
            rows.append((name, "workshop", 0))
        elif re.fullmatch(r"[0-5]", cells[1]):
            rows.append((name, "one", int(cells[1])))
        else:
            raise SystemExit(f"line {n}: unknown step condition {cells[1]!r}")
    return rows


def render(lines):
    body = [
        "#pragma once",
        "// The fixed texts of the step actions (replies, notes, prompts, pointers) and the table of",
        "// action names with the step indexes each accepts, copied mechanically out of their design",
        "// document by extract_action_texts.py. Do not edit by hand. Each \"{}\" is filled in order",
        "// (fill_template).",
        "#include <array>",
        "#include <cstdint>",
        "#include <string_view>",
        "",
        "namespace zarn::action_text {",
        "",
        "// Which step indexes of the route an action accepts: every index, the six steps (0 to 5), or",
        "// one step.",
        "enum class AcceptedSteps : std::uint8_t { any, workshop, one };",
        "",
        "struct ActionName {",
        "    std::string_view name;",
        "    AcceptedSteps accepted;",
        "    std::uint64_t step; // for `one`",
        "};",
        "",
    ]
    rows = action_rows(lines)
    body.append(f"inline constexpr std::array<ActionName, {len(rows)}> kActionNames = {{{{")
    for name, accepted, step in rows:
        body.append(f"    {{{c_literal(name)}, AcceptedSteps::{accepted}, {step}}},")
    body += ["}};", ""]
    for name, line, kind, index, slots in TEXTS:
        listed = kind == "w" or (kind != "j" and (isinstance(line, list) or isinstance(index, list)))
        if kind == "j":
            values = [joined(lines, index)]
        elif kind == "w":
            values = words(lines, line, index)
        elif isinstance(line, list):
            values = [pick(lines, l, kind, index) for l in line]
        elif isinstance(index, list):
            values = [pick(lines, line, kind, k) for k in index]
        else:
            values = [pick(lines, line, kind, index)]
        body.append(declaration(name, values, listed, slots))
    body += ["", "} // namespace zarn::action_text", ""]
    return "\n".join(body)


def main():
    lines, check = read_document(sys.argv)
    write_or_check({OUT_HEADER: render(lines)}, check)


if __name__ == "__main__":
    main()
