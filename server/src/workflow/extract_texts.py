#!/usr/bin/env python3
"""Copies the fixed texts of the workshop guidance out of its Markdown design document.

usage: extract_texts.py DOCUMENT.md          writes guidance_texts.hpp here and the table of
                                            labelled-field examples the tests read
       extract_texts.py --check DOCUMENT.md  exits 1 when either file is out of date

Each text is named by its line in the document, the kind of quoting ("q": a double-quoted text,
"b": a text between backquotes) and its position among the texts of that kind on the line
(0-based). In double-quoted texts \\n stands for a line break and \\" for a double quote. A
text that carries "{}" slots is checked for the number of slots its caller fills. Nothing is
typed by hand: the header is the document's bytes.
"""
import json
import pathlib
import sys

# (name, line, kind, index or [indices], slots or None)
TEXTS = [
    # Step model
    ("kStepTitles", [127, 128, 129, 130, 131, 132], "q", 0, 0),
    ("kRequiredFields0", 140, "b", [0, 1, 2], 0),
    ("kRequiredFields1", 141, "b", [0, 1], 0),
    ("kRequiredFields2", 142, "b", [0, 1, 2, 3, 4, 5], 0),
    ("kRequiredFields3", 143, "b", [0, 1, 2], 0),
    ("kRequiredFields4", 144, "b", [0, 1], 0),
    ("kRequiredFields5", 145, "b", [0, 1, 2], 0),
    ("kFieldSeparators", 186, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kBulletDot", 187, "q", 1, 0),
    ("kLabelSeparators", 190, "q", [0, 1, 2, 3], 0),
    ("kNotSeparator", 190, "q", 4, 0),
    ("kTrailingMarks", 191, "q", [0, 1], 0),
    ("kQuestionStarts", 192, "q", [0, 1, 2, 3, 4, 5, 6], 0),
    ("kQuestionEnds", 192, "q", [7, 8], 0),
    ("kLabelPlaceholders", 193, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kWorkshopNotFound", 222, "q", 1, 0),
    # Attachments
    ("kAttachmentName", 269, "q", 0, 0),
    ("kAttachmentNameNumbered", 269, "q", 1, 1),
    ("kVisionPrompts", [277, 278, 279, 280, 281, 282], "q", 0, 0),
    ("kVisionSystem", 284, "q", 0, 0),
    ("kJobAfterBatches", 305, "q", 1, 1),
    ("kJobLaunchBatches", 311, "q", 0, 3),
    ("kJobLaunchSingle", 311, "q", 1, 1),
    ("kJobBatchSingle", 311, "q", 2, 3),
    ("kJobBatchMany", 311, "q", 3, 5),
    ("kRouteRecognized", 330, "q", 0, 3),
    ("kRouteRecognizedOnly", 331, "q", 0, 2),
    ("kUploadedOnly", 332, "q", 0, 1),
    ("kBatchPromptNote", 341, "q", 0, 6),
    ("kBatchAnswerHeader", 342, "q", 0, 5),
    ("kJobRecognized", 355, "q", 0, 4),
    ("kJobRecognizedOnly", 356, "q", 0, 3),
    # Facilitator
    ("kFacilitatorPrompt", 411, "q", 0, 0),
    ("kEnglishSuffix", 413, "q", 0, 0),
    ("kReplyStyleChinese", 421, "q", 0, 0),
    ("kReplyStyleEnglish", 422, "q", 0, 0),
    ("kTurnPrompt", 426, "q", 0, 5),
    ("kReplyPlaceholders", 438, "q", [0, 1, 2, 3, 4, 5, 6], 0),
    ("kNameJoiner", 526, "q", 1, 0),
    # Conversation engine
    ("kEmptyMessage", 531, "q", 0, 0),
    ("kNoSuchStep", 533, "q", 0, 0),
    ("kNoModelMessages", 548, "q", [0, 1, 2], 0),
    ("kChooseTopicFirst", 555, "q", 0, 0),
    ("kMissingWithModel", 558, "q", 0, 2),
    ("kMissingStep1", 559, "q", 0, 2),
    ("kMissingStep2", 560, "q", 0, 2),
    ("kMissingOther", 561, "q", 0, 2),
    # Steps 01-03
    ("kEditTopicPrefixes", 633, "q", [0, 1, 2, 3, 4, 5], 1),
    ("kTopicEdited", 634, "q", 0, 1),
    ("kOwnTopicPrefixes", 636, "q", [0, 1], 0),
    ("kOwnTopicAdded", 636, "q", 2, 0),
    ("kTopicsWithModelReply", 643, "q", 0, 1),
    ("kTopicsByModel", 643, "q", 1, 0),
    ("kTopicsBuiltIn", 643, "q", 2, 0),
    ("kStudentQuestionPrefixes", 645, "q", [0, 1], 0),
    ("kStudentQuestionSaved", 645, "q", 2, 0),
    ("kEditMainPrefixes", 653, "q", [0, 1], 0),
    ("kEditFollowUpPrefixes", 653, "q", [2, 3], 0),
    ("kGuideColumnEdited", 653, "q", 4, 2),
    ("kGuideRevisionPrompt", 656, "q", 0, 3),
    ("kGuideRevisedWithReply", 659, "q", 0, 2),
    ("kGuideRevised", 659, "q", 1, 1),
    ("kGuideRevisionHelp", 660, "q", 0, 0),
    ("kDiscoveryTitle", 663, "q", 0, 0),
    ("kDiscoveryFields", 663, "b", [0, 1], 0),
    ("kDiscoveryReadyWithReply", 667, "q", 0, 1),
    ("kDiscoveryReady", 667, "q", 1, 0),
    ("kDiscoveryComplete", 668, "q", 0, 0),
    ("kDiscoveryMissing", 670, "q", 0, 1),
    ("kGuideDraftedWithReply", 677, "q", 0, 2),
    ("kGuideDrafted", 677, "q", 1, 1),
    ("kHmwPrefixes", 681, "q", [0, 1, 2, 3], 0),
    ("kHmwChineseMarkers", 682, "q", [3, 4, 5], 0),
    ("kHmwEnglishMarkers", 682, "q", [6, 7, 8, 9, 10], 0),
    ("kHmwRewrittenByModel", 686, "q", 0, 0),
    ("kHmwRewritten", 686, "q", 1, 0),
    ("kStep3DoneWithReply", 688, "q", 0, 1),
    ("kStep3Done", 688, "q", 1, 0),
    # Steps 04-06
    ("kPhaseLabels", [734, 735, 736, 737], "q", 1, 0),
    ("kFullWidthColon", 754, "q", 0, 0),
    ("kPhaseNotInConversation", 753, "q", 0, 0),
    ("kEmptyContent", 755, "q", 0, 0),
    ("kSketchRecorded", 757, "q", 1, 0),
    ("kDefaultScamperMethod", 758, "q", 1, 0),
    ("kVariantRecorded", 758, "q", 2, 1),
    ("kUsageRecorded", 759, "q", 3, 0),
    ("kTestRecorded", 760, "q", 3, 0),
    ("kIdeationCommentPrompt", 763, "q", 0, 3),
    ("kStep5DoneWithReply", 770, "q", 1, 1),
    ("kStep5Done", 770, "q", 2, 0),
    ("kFeedbackChineseMarkers", 772, "q", [0, 1, 2, 3, 4], 0),
    ("kFeedbackEnglishMarkers", 772, "q", [5, 6, 7, 8], 0),
    ("kStep6DoneWithReply", 777, "q", 0, 1),
    ("kStep6Done", 777, "q", 1, 0),
    # Topic candidates
    ("kTopicTemplate1", 828, "q", 0, 3),
    ("kTopicTemplate2", 829, "q", 0, 3),
    ("kTopicTemplate3", 830, "q", 0, 2),
    ("kTopicExtra", 833, "q", 0, 1),
    ("kTopicPrompt", 834, "q", 0, 4),
    # Interview guide
    ("kGuideColumns", 867, "q", [0, 1], 0),
    ("kGuideBuiltInMain", 880, "q", 1, 2),
    ("kGuideDefaultTopic", 880, "q", 2, 0),
    ("kGuideBuiltInFollowUp", 881, "q", 1, 0),
    ("kGuideLanguageSample", 884, "q", 0, 3),
    ("kGuideQuestionLineEnglish", 887, "q", 0, 1),
    ("kGuidePromptEnglish", 888, "q", 0, 4),
    ("kGuideQuestionLineChinese", 891, "q", 0, 1),
    ("kGuidePromptChinese", 892, "q", 0, 4),
    # Interview records
    ("kInterviewFields", 927, "q", [1, 2, 3], 0),
    ("kIntervieweeField", 966, "q", 0, 0),
    ("kDefaultInterviewee", 987, "q", 1, 0),
    # Recent-step context
    ("kContextExtra", 1048, "q", 0, 1),
    ("kContextRegeneratePrefix", 1051, "q", 1, 0),
    ("kContextMessages", 1054, "q", 0, 1),
    ("kContextTranscript", 1055, "q", 0, 1),
    # HMW rewrites
    ("kHmwFieldDefaults", [1147, 1148, 1149, 1150], "q", 1, 0),
    ("kHmwBuiltInEnglish", 1165, "q", [0, 1, 2], None),
    ("kHmwBuiltInChinese", 1166, "q", [0, 1, 2], None),
    ("kHmwExtraEnglish", 1169, "q", 0, 1),
    ("kHmwExtraChinese", 1169, "q", 1, 1),
    ("kHmwPromptEnglish", 1170, "q", 0, 6),
    ("kHmwPromptChinese", 1171, "q", 0, 6),
    # Feedback grid
    ("kGridPositive", 1605, "q", 0, 1),
    ("kGridPositiveDefault", 1605, "q", 1, 0),
    ("kGridNegative", 1606, "q", 0, 0),
    ("kGridQuestion", 1607, "q", 0, 0),
    ("kGridNewIdea", 1608, "q", 0, 1),
    ("kGridNewIdeaDefault", 1608, "q", 1, 0),
    ("kGridPrompt", 1613, "q", 0, 2),
]

# The example table of the labelled-field extraction: its first and last row.
EXAMPLE_ROWS = (200, 207)

HERE = pathlib.Path(__file__).resolve().parent
OUT_HEADER = HERE / "guidance_texts.hpp"
OUT_EXAMPLES = HERE.parents[1] / "tests" / "data" / "labeled_field_examples.json"


def quoted(line):
    """The double-quoted texts of a line, with \\n and \\" resolved."""
    out, i = [], 0
    while True:
        s = line.find('"', i)
        if s < 0:
            return out
        j, buf = s + 1, ""
        while j < len(line):
            c = line[j]
            if c == "\\" and j + 1 < len(line) and line[j + 1] in '"n':
                buf += '"' if line[j + 1] == '"' else "\n"
                j += 2
                continue
            if c == '"':
                break
            buf += c
            j += 1
        if j >= len(line):
            return out
        out.append(buf)
        i = j + 1


def backquoted(line):
    parts = line.split("`")
    return [parts[k] for k in range(1, len(parts) - 1, 2)]


def pick(lines, line, kind, index):
    texts = quoted(lines[line - 1]) if kind == "q" else backquoted(lines[line - 1])
    return texts[index]


def c_literal(text):
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def render(lines):
    body = [
        "#pragma once",
        "// The fixed texts of the workshop guidance: replies, prompts, labels and templates, copied",
        "// mechanically out of its design document by extract_texts.py. Do not edit by hand. Each",
        '// "{}" is filled in order (fill_template).',
        "#include <array>",
        "#include <string_view>",
        "",
        "namespace zarn::guidance_text {",
        "",
    ]
    for name, line, kind, index, slots in TEXTS:
        if isinstance(line, list):
            values = [pick(lines, l, kind, index) for l in line]
        elif isinstance(index, list):
            values = [pick(lines, line, kind, k) for k in index]
        else:
            values = [pick(lines, line, kind, index)]
        if slots is not None:
            for v in values:
                if v.count("{}") != slots:
                    raise SystemExit(f"{name}: {v.count('{}')} slots, expected {slots}: {v!r}")
        if isinstance(line, list) or isinstance(index, list):
            items = ", ".join(c_literal(v) for v in values)
            body.append(f"inline constexpr std::array<std::string_view, {len(values)}> {name} = {{{items}}};")
        else:
            body.append(f"inline constexpr std::string_view {name} = {c_literal(values[0])};")
    body += ["", "} // namespace zarn::guidance_text", ""]
    return "\n".join(body)


def examples(lines):
    """Rows {"step", "text", "pairs"} of the example table; "nothing" results have no pairs."""
    rows = []
    for n in range(EXAMPLE_ROWS[0], EXAMPLE_ROWS[1] + 1):
        cells = [c.strip() for c in lines[n - 1].strip().strip("|").split("|")]
        step = int(cells[0].split()[1])
        pairs = []
        if not cells[2].startswith("nothing"):
            for item in cells[2].split("), ("):
                label, value = item.strip("()").split(", ", 1)
                pairs.append([label.strip("`"), value.split("):")[0].rstrip(")")])
        rows.append({"step": step, "text": cells[1], "pairs": pairs})
    return json.dumps(rows, ensure_ascii=False, indent=2) + "\n"


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    lines = pathlib.Path(args[0]).read_text(encoding="utf-8").split("\n")
    outputs = {OUT_HEADER: render(lines), OUT_EXAMPLES: examples(lines)}
    for out, text in outputs.items():
        if check:
            if out.read_text(encoding="utf-8") != text:
                raise SystemExit(f"{out} differs from the document")
        else:
            out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
