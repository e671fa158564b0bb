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
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "scripts" / "texts"))
import markdown_texts  # noqa: E402
from extract_texts import c_literal, constants, pick  # noqa: E402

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
    # Persona synthesis and stage
    ("kPersonaIdPrefix", 1046, "q", 0, 0),
    ("kPersonaProfile0", 1085, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaProfile1", 1086, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaProfile2", 1087, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaProfile3", 1088, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kDefaultTargetUser", 1108, "q", 2, 0),
    ("kDefaultProblem", 1108, "q", 4, 0),
    ("kAnonymousInterviewee", 1109, "q", 1, 0),
    ("kEvidenceInterviewLine", 1109, "q", 2, 5),
    ("kEvidenceFieldsLine", 1109, "q", 5, 2),
    ("kEvidenceProjectLine", 1109, "q", 6, 3),
    ("kAppendPersonaNote", 1111, "q", 0, 1),
    ("kPersonaNameJoiner", 1111, "q", 1, 0),
    ("kSynthesisPrompt", None, "j",
     [(1113, "q", 0), (1114, "q", 0), (1115, "q", 0), (1116, "q", 0), (1117, "q", 0), "{}", (1119, "q", 0),
      (1120, "q", 0), ((1121, "q", 0), (1121, "b", 0), (1121, "q", 2))], 11),
    ("kPersonaDisplayName", 1123, "q", 3, 2),
    ("kBuiltInPersonaName", 1124, "q", 0, 1),
    ("kBuiltInPersonaDisplay", 1124, "q", 1, 2),
    ("kBuiltInPersonaSummary", 1124, "q", 2, 3),
    ("kDefaultPersonaName", 1125, "q", 0, 0),
    ("kSynthesisNoteValue", 1128, "q", 0, 1),
    ("kAppendNoteValue", 1128, "q", 1, 0),
    ("kSynthesisNoteReply", 1128, "q", 2, 1),
    ("kConfirmPersonasNoteValue", 1145, "q", 0, 0),
    ("kConfirmPersonasNoteReply", 1145, "q", 1, 0),
    # Persona focus, iteration and photos
    ("kFocusNoteValue", 1232, "q", 0, 1),
    ("kFocusNoteReply", 1232, "q", 1, 0),
    ("kIterateInputMissing", 1237, "q", 2, 0),
    ("kPersonaNotFound", 1238, "q", 0, 0),
    ("kIteratePromptIntro", 1241, "q", 0, 0),
    ("kIteratePromptPersona", 1241, "q", 1, 0),
    ("kIteratePromptFeedback", 1241, "q", 2, 0),
    ("kIteratePromptAnswer", 1241, "q", 3, 0),
    ("kIteratedSummary", 1244, "q", 0, 2),
    ("kIterationFocus", 1248, "q", 0, 2),
    ("kIterateNoteValue", 1250, "q", 0, 2),
    ("kIterateNoteReply", 1250, "q", 1, 2),
    ("kPortraitWoman", 1263, "q", 1, 0),
    ("kPortraitMan", 1263, "q", 3, 0),
    ("kPortraitPerson", 1263, "q", 8, 0),
    ("kPortraitAge", 1264, "q", 0, 1),
    ("kPortraitPrompt", 1265, "q", 0, 4),
    ("kPortraitMissing", 1267, "q", 0, 0),
    # HMW actions
    ("kHmwDraftTemplate", 1356, "q", 0, 4),
    ("kHmwNoteFeedback", 1359, "q", 0, 1),
    ("kHmwNote", 1359, "q", 1, 0),
    ("kHmwNoteReply", 1359, "q", 2, 0),
    ("kHmwMissing", 1365, "q", 0, 0),
    ("kChooseHmwNoteValue", 1368, "q", 0, 1),
    ("kChooseHmwNoteReply", 1368, "q", 1, 1),
    # Brainstorm actions
    ("kPhaseStart", 1443, "q", 0, 0),
    ("kPhaseScamper", 1466, "q", 0, 0),
    ("kPhaseUsage", 1488, "q", 0, 0),
    ("kWinnerNoteValue", 1489, "q", 0, 1),
    ("kWinnerNoteReply", 1489, "q", 1, 1),
    ("kSketchJoiner", 1495, "q", 0, 0),
    ("kIdeaProposalFirst", 1497, "q", 0, 1),
    ("kIdeaProposalsOthers", [1498, 1499], "q", 0, 0),
    ("kIdeaPrompt", 1501, "q", 0, 3),
    ("kIdeaNoteFeedback", 1505, "q", 0, 1),
    ("kIdeaNote", 1505, "q", 1, 0),
    ("kIdeaNoteReply", 1505, "q", 2, 0),
    # Crazy 8s and Top-3 idea cards
    ("kTop3CombinedName", 1590, "q", 0, 0),
    ("kCrazy8MissingPhoto", 1603, "q", 0, 0),
    ("kTop3MissingPhoto", 1610, "q", 0, 0),
    ("kOneSentenceIdea", 1641, "q", 0, 2),
    ("kTop3Step3Fields", 1642, "b", [4, 6, 8, 10], 0),
    ("kPhaseReady", 1642, "q", 0, 0),
    ("kTop3Step4Fields", 1643, "b", [2, 4], 0),
    ("kTop3Purpose", 1643, "q", 0, 2),
    ("kTop3Description", 1643, "q", 1, 2),
    ("kTop3SelectNoteValue", 1644, "q", 0, 1),
    ("kTop3SelectNoteReply", 1644, "q", 1, 1),
    # Prototype form, pictures and 3D versions
    ("kPrototypeForms", [1721, 1722, 1723], "q", 0, 0),
    ("kFormSentencePicture", 1721, "q", 1, 0),
    ("kFormSentenceStoryboard", 1723, "q", 1, 0),
    ("kPrototypePhotoName", 1732, "q", 0, 0),
    ("kPrototypePhotoCaption", 1732, "q", 1, 0),
    ("kFormNoteValue", 1767, "q", 0, 1),
    ("kFormNoteReply", 1767, "q", 1, 2),
    ("kVersionNoteValue", 1776, "q", 0, 1),
    ("kVersionNoteReply", 1776, "q", 1, 1),
    ("kPlexaScenario", 1795, "q", 0, 0),
    ("kPlexaCaptionWithNote", 1796, "q", 0, 2),
    ("kPlexaCaption", 1796, "q", 1, 1),
    ("kPlexaNoteValue", 1797, "q", 0, 1),
    ("kPlexaNoteReply", 1797, "q", 1, 1),
    # Storyboard actions
    ("kDefaultStoryLang", 2005, "q", 1, 0),
    ("kEnglishLang", 2057, "q", 0, 0),
    ("kStoryIterateNoteValue", 2064, "q", 0, 2),
    ("kStoryIterateNoteReply", 2064, "q", 1, 1),
    ("kTranslateDefaultStyle", 2072, "q", 2, 0),
    ("kPanelsMissing", 2082, "q", 1, 0),
    ("kApproveNoteValue", 2090, "q", 0, 0),
    ("kApproveNoteReply", 2090, "q", 1, 0),
    # Test materials and the feedback grid
    ("kFeedbackFields", [2163, 2164, 2165, 2166, 2167], "b", 1, 0),
    ("kTestGoalMissing", 2188, "q", 0, 0),
    ("kMaterialsNoteValue", 2200, "q", 0, 0),
    ("kMaterialsNoteReply", 2200, "q", 1, 0),
    ("kGridLines", [2212, 2213, 2214, 2215], "q", 0, 1),
    ("kGridLineJoiner", 2217, "q", 0, 0),
    ("kExtraFeedbackNoteValue", 2224, "q", 1, 1),
    ("kExtraFeedbackNoteReply", 2224, "q", 2, 0),
    ("kRegroupNoteValue", 2227, "q", 0, 0),
    ("kRegroupReplyByModel", 2227, "q", 1, 0),
    ("kRegroupReplyBuiltIn", 2227, "q", 2, 0),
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
        cells = markdown_texts.cells(lines[n - 1])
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
    body += constants(lines, TEXTS, {
        "j": lambda lines, line, pieces: ([joined(lines, pieces)], False),
        "w": lambda lines, line, markers: (words(lines, line, markers), True),
    })
    body += ["", "} // namespace zarn::action_text", ""]
    return "\n".join(body)


def main():
    markdown_texts.run(render, OUT_HEADER, __doc__)


if __name__ == "__main__":
    main()
