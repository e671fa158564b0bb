#!/usr/bin/env python3
"""Copies the fixed texts of the workshop guidance out of its Markdown design document.

usage: extract_texts.py DOCUMENT.md          writes guidance_texts.hpp here, and the table of
                                            labelled-field examples and the example texts
                                            the tests read
       extract_texts.py --check DOCUMENT.md  exits 1 when any of them is out of date

Each text is named by its line in the document, the kind of quoting ("q": a double-quoted text,
"b": a text between backquotes, "c": a cell of a table row, trimmed) and its position among the
texts of that kind on the line (0-based). In double-quoted texts \\n stands for a line break and
\\" for a double quote (read here: the shared scripts/texts/markdown_texts.py, which gives the
backquoted texts, the table cells and the command line, stops at any double quote). A text that
carries "{}" slots is checked for the number of slots its caller fills. Nothing is typed by
hand: the header is the document's bytes.
"""
import json
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "scripts" / "texts"))
import markdown_texts  # noqa: E402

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
    # Transcript application
    ("kTranscriptStage", 1103, "q", 0, 1),
    # Persona synthesis
    ("kPersonaDefaultRole", 1222, "q", 2, 0),
    ("kPersonaDefaultNeed", 1224, "q", 1, 0),
    ("kPersonaDefaultScene", 1225, "q", 1, 0),
    ("kPersonaDefaultBarrier", 1226, "q", 1, 0),
    ("kPersonaDefaultOutcome", 1227, "q", 1, 0),
    ("kAgeSuffix", 1229, "q", 0, 0),
    ("kPersonaBoards", [1237, 1238, 1239, 1240, 1241, 1242], "c", 0, 0),
    ("kPersonaTraits0", 1237, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaTraits1", 1238, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaTraits2", 1239, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaTraits3", 1240, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaTraits4", 1241, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaTraits5", 1242, "q", [0, 1, 2, 3, 4, 5], 0),
    ("kPersonaKeys", list(range(1248, 1263)), "c", 0, 0),
    ("kToBeFilled", 1249, "q", 0, 0),
    ("kPersonaIndustry", 1252, "q", 0, 0),
    ("kToBeInterviewed", 1254, "q", 0, 0),
    ("kPersonaWho", 1293, "q", 0, 0),
    ("kEvidenceLine", 1294, "q", 0, 3),
    ("kQuoteField", 1296, "q", 0, 0),
    ("kNoEvidence", 1296, "q", 1, 0),
    ("kPersonaPrompt", 1299, "q", 0, 11),
    # Persona text helpers
    ("kFemale", 1357, "q", 0, 0),
    ("kMale", 1357, "q", 1, 0),
    ("kTitleSeparators", 1367, "q", [0, 1, 2, 3, 4, 5, 6, 7], 0),
    ("kClosingBrackets", 1368, "q", [0, 1], 0),
    ("kFemaleMarkers", 1375, "q", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0),
    ("kMaleMarkers", 1376, "q", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], 0),
    ("kTraitSeparators", 1389, "q", list(range(16)), 0),
    # SCAMPER question
    ("kScamperLabels", [1425, 1426, 1427, 1428, 1429, 1430, 1431], "q", 0, 0),
    ("kScamperHints", [1425, 1426, 1427, 1428, 1429, 1430, 1431], "q", 1, 0),
    ("kScamperDefaultHint", 1432, "q", 0, 0),
    ("kScamperFallback", 1453, "q", 0, 2),
    ("kScamperPrompt", 1455, "q", 0, 4),
    # Storyboard panels
    ("kPanelTitles", [1504, 1505, 1506, 1507, 1508, 1509, 1510, 1511, 1512], "q", 0, 0),
    ("kPanelDescs", [1504, 1505, 1506, 1507, 1508, 1509, 1510, 1511, 1512], "q", 1, 0),
    ("kPanelsPrompt", 1525, "q", 0, 4),
    # Storyboard frame inference
    ("kDefaultPersona", 1670, "q", 0, 0),
    ("kFrameLine", 1702, "q", 0, 4),
    ("kNoPreviousFrame", 1709, "q", 0, 0),
    ("kNoNextFrame", 1710, "q", 0, 0),
    ("kOutlineLine", 1712, "q", 0, 4),
    ("kOutlineMarker", 1712, "q", 1, 0),
    ("kFrameExtendTask", 1714, "q", 0, 1),
    ("kFrameNewTask", 1715, "q", 0, 0),
    ("kFramePrompt", 1716, "q", 0, 14),
    ("kFrameTitleBuiltIn", 1718, "q", 0, 1),
    ("kFrameDescBuiltIn", 1719, "q", 0, 2),
    ("kFrameImageBuiltIn", 1720, "q", 0, 1),
    ("kFrameSystem", 1722, "q", 0, 0),
    ("kMiddleDot", 1727, "q", 2, 0),
    ("kFrameTitle", 1727, "q", 4, 2),
    # Storyboard regeneration
    ("kStoryboardScenario", 1808, "q", 0, 0),
    ("kStoryboardCaption", 1809, "q", 0, 1),
    ("kDefaultPrototypeStyle", 1811, "q", 0, 0),
    ("kRegenNoteWithFeedback", 1842, "q", 0, 2),
    ("kRegenNote", 1842, "q", 1, 1),
    ("kRegenReply", 1843, "q", 0, 1),
    # Board-photo jobs
    ("kBoardPhotoOcrPrompts", [1927, 1928, 1929, 1930, 1931, 1932], "q", 0, 0),
    ("kRoundLaunchMessage", 1952, "q", 1, 0),
    ("kOcrSystem", 1975, "q", 0, 0),
    ("kOcrFilledLine", 1980, "q", 0, 1),
    ("kFilledJoiner", 1980, "q", 1, 0),
    ("kOcrNoteValue", 1981, "q", 0, 1),
    ("kOcrNoteReply", 1981, "q", 1, 2),
    ("kRoundBatchSingle", 1994, "q", 1, 1),
    ("kRoundBatchMany", 1994, "q", 2, 5),
    ("kRoundBatchSystem", 1995, "q", 0, 0),
    ("kRoundBatchPrompt", 1995, "q", 1, 3),
    ("kRoundSummarizing", 1998, "q", 1, 0),
    ("kPhotoTextJoiner", 1999, "q", 0, 0),
    ("kCombinedBoth", 1999, "q", 1, 2),
    ("kCombinedPhotosOnly", 1999, "q", 2, 1),
    ("kRoundFilling", 2001, "q", 1, 0),
    ("kRoundFilledLine", 2002, "q", 0, 1),
    ("kRoundNoteTranscript", 2005, "q", 0, 2),
    ("kRoundNoteTimer", 2005, "q", 1, 1),
    # Discussion round summary
    ("kNoStepTitle", 2071, "q", 0, 0),
    ("kRoundHmwPointer", 2075, "b", 0, 0),
    ("kPhotoLineSome", 2078, "q", 0, 1),
    ("kPhotoLineNone", 2078, "q", 1, 0),
    ("kRoundTimerSummary", 2079, "q", 0, 2),
    ("kBrainstormPrompt", 2081, "q", 0, 9),
    ("kRoundPrompt", 2084, "q", 0, 9),
    ("kRoundFallback", 2089, "q", 0, 5),
    ("kEllipsis", 2089, "q", 1, 0),
    # Slide outline job
    ("kPptScenario", 2128, "q", 0, 0),
    ("kDefaultDeckStyle", 2143, "q", 0, 0),
    ("kPptNoteWithFeedback", 2156, "q", 0, 2),
    ("kPptNote", 2156, "q", 1, 1),
    ("kPptReply", 2156, "q", 2, 1),
    # Crazy 8s
    ("kCrazy8DefaultName", 2276, "q", 0, 0),
    ("kCrazy8System", 2312, "q", 0, 0),
    ("kCrazy8Prompt", 2312, "q", 1, 0),
    ("kCrazy8LeadingMarks", 2315, "q", [0, 1, 2, 3], 0),
    ("kBlankPanel", 2317, "q", 0, 0),
    ("kCrazy8Fallback", 2319, "q", 0, 1),
    ("kFallbackMarker", 2322, "q", 0, 0),
    ("kCrazy8NoteValue", 2324, "q", 0, 0),
    ("kCrazy8NoteReply", 2325, "q", 0, 2),
    ("kNumberedLine", 2325, "q", 1, 2),
    # Top-3 idea cards
    ("kTop3IdPrefix", 2408, "q", 0, 0),
    ("kTop3CombinedSystem", 2443, "q", 0, 0),
    ("kTop3CombinedPrompt", 2443, "q", 1, 0),
    ("kTop3CombinedLine", 2443, "q", 2, 1),
    ("kTop3CardSystem", 2446, "q", 0, 0),
    ("kTop3CardPrompt", 2446, "q", 1, 0),
    ("kTop3CardLine", 2447, "q", 0, 3),
    ("kIdeaPoolJoiner", 2448, "q", 0, 0),
    ("kRoundBlockLine", 2448, "q", 1, 3),
    ("kBrainstormTitle", 2448, "q", 2, 0),
    ("kRoundBlockJoiner", 2448, "q", 4, 0),
    ("kRoundBlock", 2448, "q", 5, 1),
    ("kTop3Prompt", 2450, "q", 0, 6),
    ("kTop3Title", 2457, "q", 0, 1),
    ("kTop3Source", 2458, "q", 0, 0),
    ("kTop3Description", 2459, "q", 0, 0),
    ("kTop3Usage", 2460, "q", 0, 0),
    ("kTop3HmwFit", 2461, "q", 0, 1),
    ("kTop3Validation", 2462, "q", 0, 0),
    ("kTop3NoteValue", 2464, "q", 1, 0),
    ("kTop3NoteReply", 2464, "q", 2, 0),
]

# The example table of the labelled-field extraction: its first and last row.
EXAMPLE_ROWS = (200, 207)

# Texts the tests use as inputs and expected values, quoted in the document's examples: the same
# forms as TEXTS ("k": a text between the corner brackets 「 and 」).
EXAMPLES = [
    # short_title
    ("titleSpaced", 1406, "k", 0),
    ("titleHead", 1406, "k", 1),
    ("titleTail", 1406, "k", 2),
    ("titleTight", 1406, "k", 3),
    ("titleBracketed", 1406, "k", 4),
    ("titleBracketedHead", 1406, "k", 5),
    ("titleBracketedTail", 1406, "k", 6),
    ("titleHyphen", 1406, "k", 7),
    ("titleLeadingBracket", 1406, "k", 8),
    ("titleOrder", 1371, "k", 0),
    ("titleOrderHead", 1371, "k", 1),
    ("titleOrderTail", 1371, "k", 2),
    # guess_gender
    ("genderAunt", 1407, "k", 0),
    ("genderMaster", 1407, "k", 1),
    ("genderBoss", 1407, "k", 2),
    ("genderBoth", 1407, "k", 3),
    ("genderNone", 1407, "k", 4),
    # first_digit_run
    ("age52", 1408, "k", 0),
    ("age2", 1408, "k", 1),
    ("age110", 1408, "k", 2),
    ("age111", 1408, "k", 3),
    ("ageFirstRun", 1408, "k", 4),
    ("ageRange", 1408, "k", 5),
    ("ageFullWidth", 1408, "k", 6),
    # split_trait_phrases
    ("traitsThree", 1409, "k", 0),
    ("traitsShort", 1409, "k", 1),
    ("traitsAsciiStop", 1409, "k", 2),
]
HERE = pathlib.Path(__file__).resolve().parent
OUT_HEADER = HERE / "guidance_texts.hpp"
OUT_EXAMPLES = HERE.parents[1] / "tests" / "data" / "labeled_field_examples.json"
OUT_TEST_TEXTS = HERE.parents[1] / "tests" / "data" / "guidance_examples.json"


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


def bracketed(line):
    """The texts between 「 and 」 of a line (examples quoted in prose)."""
    return re.findall("\u300c(.*?)\u300d", line)


def pick(lines, line, kind, index):
    readers = {"q": quoted, "b": lambda text: markdown_texts.quoted(text, "b"), "c": markdown_texts.cells,
               "k": bracketed}
    return readers[kind](lines[line - 1])[index]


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


def declaration(name, values, listed, slots):
    """The header line of one text (or, when `listed`, an array of texts), each checked for the
    number of "{}" slots its caller fills (None: not checked)."""
    if slots is not None:
        for v in values:
            if v.count("{}") != slots:
                raise SystemExit(f"{name}: {v.count('{}')} slots, expected {slots}: {v!r}")
    if listed:
        items = ", ".join(c_literal(v) for v in values)
        return f"inline constexpr std::array<std::string_view, {len(values)}> {name} = {{{items}}};"
    return f"inline constexpr std::string_view {name} = {c_literal(values[0])};"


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
    body += constants(lines, TEXTS)
    body += ["", "} // namespace zarn::guidance_text", ""]
    return "\n".join(body)


def constants(lines, table, kinds=None):
    """The C++ constants of a table of (name, line, kind, index, slots): one text, or an array
    when the line or the index is a list. A text whose "{}" count is not `slots` (None: any)
    stops the script. `kinds` maps a kind of the caller's own to its function(lines, line,
    index), which returns the texts and whether they make an array."""
    out = []
    for name, line, kind, index, slots in table:
        if kinds and kind in kinds:
            values, listed = kinds[kind](lines, line, index)
            out.append(declaration(name, values, listed, slots))
            continue
        if isinstance(line, list):
            values = [pick(lines, l, kind, index) for l in line]
        elif isinstance(index, list):
            values = [pick(lines, line, kind, k) for k in index]
        else:
            values = [pick(lines, line, kind, index)]
        out.append(declaration(name, values, isinstance(line, list) or isinstance(index, list), slots))
    return out


def examples(lines):
    """Rows {"step", "text", "pairs"} of the example table; "nothing" results have no pairs."""
    rows = []
    for n in range(EXAMPLE_ROWS[0], EXAMPLE_ROWS[1] + 1):
        row = markdown_texts.cells(lines[n - 1])
        step = int(row[0].split()[1])
        pairs = []
        if not row[2].startswith("nothing"):
            for item in row[2].split("), ("):
                label, value = item.strip("()").split(", ", 1)
                pairs.append([label.strip("`"), value.split("):")[0].rstrip(")")])
        rows.append({"step": step, "text": row[1], "pairs": pairs})
    return json.dumps(rows, ensure_ascii=False, indent=2) + "\n"


def example_texts(lines):
    """{name: text} of EXAMPLES."""
    out = {name: pick(lines, line, kind, index) for name, line, kind, index in EXAMPLES}
    return json.dumps(out, ensure_ascii=False, indent=2) + "\n"


def main():
    markdown_texts.run_files(lambda lines: {
        OUT_HEADER: render(lines),
        OUT_EXAMPLES: examples(lines),
        OUT_TEST_TEXTS: example_texts(lines),
    }, __doc__)


if __name__ == "__main__":
    main()
