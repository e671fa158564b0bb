#!/usr/bin/env python3
"""Copies the fixed texts of image generation out of its Markdown design document.

usage: extract_texts.py DOCUMENT.md          writes image_texts.hpp beside this script
       extract_texts.py --check DOCUMENT.md  exits 1 when image_texts.hpp is out of date

Rows and places work as in scripts/texts/markdown_texts.py: a text is named by its line in the
document and its position among the double-quoted texts of that line (0-based; a third element
"b" takes the texts between backquotes instead). A "beats" row of this script gives an array of
{name, sentence} from lines that hold a beat's name and then the fixed pieces of its sentence,
joined by "{}" slots (one more slot in front when the sentence starts with a value).
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "scripts" / "texts"))
import markdown_texts  # noqa: E402

# Rows as in markdown_texts.py, and (name, "beats", [(line, starts with a value), ...], comment)
TEXTS = [
    ("kModelLabel", [(275, 0)], "", "Pictures: the model label, the device, the errors of the lookups and of the run"),
    ("kFluxDevice", [(282, 0)], "", None),
    ("kModelFilesMissing", [(312, 0)], "", None),
    ("kRuntimeMissing", [(314, 0)], "", None),
    ("kTaskFailed", [(325, 0)], "", None),
    ("kStartFailed", [(426, 0)], "", None),
    ("kRunFailed", [(430, 0)], "", None),
    ("kStopped", [(431, 0)], "", None),
    ("kReadOutputFailed", [(432, 0)], "", None),
    ("kGenerationFailed", [(433, 0)], "", None),
    ("kExitCodePrefix", [(435, 0)], "", None),
    ("kStatusModel", [(512, 0)], "", "The image engine's status"),
    ("kStatusDevice", [(513, 0)], "", None),
    ("kStatusReadyTemplate", [(539, 0)], "", None),
    ("kStatusRuntimeMissing", [(540, 0)], "", None),
    ("kStatusNothing", [(541, 0)], "", None),
    ("kStatusWeightsMissing", [(542, 0)], "", None),
    ("kTestStage", [(597, 3)], "", "Jobs: the test's running stage and each route's fixed failure text"),
    ("kTestJobFailed", [(611, 2)], "", None),
    ("kPrototypeJobFailed", [(612, 3)], "", None),
    ("kSlideJobFailed", [(613, 3)], "", None),
    ("kFrameJobFailed", [(614, 3)], "", None),
    ("kTestIllustrationSystem", [(2109, 0)], "", "The image test"),
    ("kTestUserTemplate", [(2110, 0)], "", None),
    ("kTestTagLineTemplate", [(2110, 2)], "", None),
    ("kTestSuffixTemplate", [(2111, 0)], "", None),
    ("kTestFallbackStart", [(2112, 0)], "", None),
    ("kTestFallbackMiddle", [(2112, 2)], "", None),
    ("kTestFallbackEnd", [(2112, 3)], "", None),
    ("kTestDefaultPrompt", [(2113, 0)], "", None),
    ("kTestDevice", [(2114, 1)], "", None),
    ("kTestPassedTemplate", [(2126, 0)], "", None),
    ("kPartJoin", [(2294, 0)], "", "Prototype pictures"),
    ("kPrototypePhotoSuffix", [(2295, 1)], "", None),
    ("kPrototypeSubjectPrefix", [(2296, 0)], "", None),
    ("kPrototypeSubjectDefault", [(2296, 1)], "", None),
    ("kPrototypeSketchOpening", [(2296, 2)], "", None),
    ("kPrototypeSketchClosing", [(2296, 3)], "", None),
    ("kPrototypePurposeTemplate", [(2313, 0)], "", None),
    ("kPrototypeCaptionNoteTemplate", [(2314, 0)], "", None),
    ("kPrototypeCaptionTemplate", [(2314, 1)], "", None),
    ("kPrototypeNoteIterTemplate", [(2317, 0)], "", None),
    ("kPrototypeNoteTemplate", [(2317, 1)], "", None),
    ("kPrototypeReplyTemplate", [(2318, 0)], "", None),
    # Proposal deck outline and the built-in deck
    ("kDeckStyleWarmName", [(1255, 0)], "", "Proposal decks: the outline request"),
    ("kDeckStyleWarm", [(1255, 1)], "", None),
    ("kDeckStyleModern", [(1256, 1)], "", None),
    ("kDeckDefaultStyle", [(1256, 0)], "", None),
    ("kOutlineSystem", [(1300, 0)], "", None),
    ("kOutlineUser", [(n, 0) for n in range(1304, 1324)], "\\n", None),
    ("kOutlineExtra", [(1325, 0)], "", None),
    ("kDeckCoreTitle", [(1348, 0)], "", None),
    ("kDeckTitleJoin", [(1348, 3)], "", None),
    ("kDeckDefaultTopic", [(1400, 0)], "", "The built-in deck"),
    ("kDeckDefaultPersona", [(1403, 0)], "", None),
    ("kDeckDefaultPain", [(1404, 0)], "", None),
    ("kDeckTitleTemplate", [(1410, 0)], "", None),
    ("kDeckDefaultSubtitle", [(1411, 0)], "", None),
    ("kDeckSlide1", "list", [(1417, i) for i in range(7)], None),
    ("kDeckSlide2", "list", [(1418, i) for i in range(7)], None),
    ("kDeckSlide3", "list", [(1419, i) for i in range(9)], None),
    ("kDeckSlide4", "list", [(1420, i) for i in range(7)], None),
    ("kDeckSlide5", "list", [(1421, i) for i in range(7)], None),
    ("kDeckSlide6", "list", [(1422, i) for i in range(7)], None),
    ("kDeckExtensionTitle", [(1428, 0)], "", None),
    ("kDeckExtensionBullets", "list", [(1429, 0), (1429, 1), (1429, 2)], None),
    ("kDeckExtensionNotes", [(1430, 0)], "", None),
    ("kDeckExtensionLayout", [(1431, 0)], "", None),
    ("kDeckExtensionImage", [(1432, 0)], "", None),
    ("kDeckVersionId", [(1485, 0)], "", "Deck and storyboard versions"),
    ("kDeckVersionTitle", [(1487, 0)], "", None),
    ("kStoryboardVersionId", [(1941, 0)], "", None),
    ("kStoryboardVersionTitleIdea", [(1942, 0)], "", None),
    ("kStoryboardVersionTitleCount", [(1942, 1)], "", None),
    # Storyboard script
    ("kScriptPersonaJoin", [(1609, 0)], "", "Storyboard script"),
    ("kScriptStylePhoto", [(1610, 2)], "", None),
    ("kScriptStyleSketch", [(1610, 3)], "", None),
    ("kScriptStructure6", [(1612, 0)], "", None),
    ("kScriptStructure9", [(1613, 0)], "", None),
    ("kScriptStructureFree", [(1614, 0)], "", None),
    ("kScriptExtraOpen", [(1615, 0)], "", None),
    ("kScriptExtraClose", [(1615, 1)], "", None),
    ("kScriptUserParts", "list", [(1617, 0), (1618, 0), (1619, 0), (1620, 0), (1621, 0), (1622, 0), (1623, 0),
                                  (1624, 0), (1625, 0), (1626, 0), (1626, 1), (1626, 2), (1627, 0), (1628, 0),
                                  (1629, 0), (1630, 0), (1631, 0), (1632, 0)], None),
    ("kScriptSystem", [(1633, 0)], "", None),
    ("kScriptSeparators1", "list", [(1642, i) for i in range(7)], None),
    ("kScriptSeparators2", "list", [(1643, 0), (1643, 1)], None),
    ("kScriptBeatPrefixes", "list", [(1649, i) for i in range(14)], None),
    # Built-in storyboard frames
    ("kTitleSeparator", [(1714, 0)], "", "Built-in storyboard frames"),
    ("kFrameDefaultProtagonist", [(1722, 0)], "", None),
    ("kFrameDefaultScene", [(1723, 0)], "", None),
    ("kFrameDefaultProblem", [(1724, 0)], "", None),
    ("kFrameDefaultSolution", [(1725, 0)], "", None),
    ("kFrameDefaultOutcome", [(1726, 0)], "", None),
    ("kShortArc", "beats", [(1732, False), (1733, False), (1734, True), (1735, False), (1736, True),
                            (1737, False)], None),
    ("kLongArc", "beats", [(1743, False), (1744, False), (1745, False), (1746, True), (1747, False),
                           (1748, False), (1749, True), (1750, False), (1751, True), (1752, False),
                           (1753, True), (1754, False)], None),
    ("kShotTexts", "list", [(n, 0) for n in range(1758, 1764)], None),
    ("kFrameImageParts", "list", [(1774, 1), (1774, 2), (1774, 3), (1774, 4)], None),
    # Prompt editor and storyboard prompts
    ("kLineArtOpening", [(1805, 0)], "", "Picture prompts of storyboard frames"),
    ("kLineArtMarker", [(1827, 0)], "", None),
    ("kEditFallbackMiddle", [(1828, 0)], "", None),
    ("kEditFallbackEnd", [(1828, 1)], "", None),
    ("kEditSystemEn", [(1831, 0)], "", None),
    ("kEditSystemZh", [(1831, 1)], "", None),
    ("kEditUserEn", "list", [(1832, 0), (1832, 1), (1832, 2), (1832, 3)], None),
    ("kEditUserZh", "list", [(1833, 0), (1833, 1)], None),
    ("kCurlyQuotes", "list", [(1835, 0), (1835, 1)], None),
    ("kLineArtMarkerLower", [(1837, 0)], "", None),
    ("kAnchorEn", [(1846, 0)], "", None),
    ("kAnchorZh", [(1846, 1)], "", None),
    ("kPanelEn", [(1847, 0)], "", None),
    ("kPanelZh", [(1847, 1)], "", None),
    ("kPhotoSuffixEn", [(1853, 0)], "", None),
    ("kPhotoSuffixZh", [(1853, 1)], "", None),
    ("kPhotoFallbackEn", [(1854, 0)], "", None),
    ("kPhotoFallbackZh", [(1854, 1)], "", None),
    ("kPhotoStepLine", [(1856, 0)], "", None),
    ("kPhotoUserEn", "list", [(1857, 0), (1857, 1), (1857, 2), (1857, 3), (1857, 4), (1857, 0, "b")], None),
    ("kPhotoUserZh", "list", [(1857, 10), (1857, 11), (1857, 12), (1857, 13), (1857, 14), (1857, 1, "b")], None),
    ("kPhotoSystemEn", [(1858, 0)], "", None),
    ("kPhotoSystemZh", [(1858, 1)], "", None),
    ("kPhotoJoins", "list", [(1862, 0), (1862, 1)], None),
    # Slide and frame pictures
    ("kSlideMarker", [(1999, 0)], "", "Slide and frame pictures"),
    ("kSlideRequestText", [(1999, 1)], "", None),
    ("kSceneColon", [(2022, 0)], "", None),
    ("kSceneStory", [(2024, 0)], "", None),
    ("kSceneHint", [(2025, 0)], "", None),
    ("kSceneAnchor", [(2026, 0)], "", None),
    ("kSceneEmpty", [(2028, 1)], "", None),
    ("kSceneStylePhoto", [(2031, 0)], "", None),
    ("kSceneStyleWatercolour", [(2031, 2)], "", None),
    ("kSceneShot", [(2032, 0)], "", None),
    ("kSentenceJoin", [(2033, 0)], "", None),
    ("kSceneFixedAnchor", [(2032, 1)], "", None),
    ("kSceneRequest", [(2032, 2)], "", None),
    ("kSceneChangeRequest", [(2035, 0)], "", None),
    ("kSlidePlaceholderTitle", [(2414, 0)], "", "Slide pictures"),
    ("kSlidePurposeTemplate", [(2420, 0)], "", None),
    ("kSlideAnchorTemplate", [(2439, 0)], "", None),
    ("kSlideIndexTooLarge", [(2457, 0)], "", None),
    ("kSlideDefaultTitle", [(2462, 0)], "", None),
    ("kFramePlaceholderTitle", [(2551, 0)], "", "Storyboard frame pictures"),
    ("kFramePurposeTemplate", [(2558, 0)], "", None),
    ("kFrameCaptionTemplate", [(2559, 0)], "", None),
    ("kFrameDefaultModel", [(2559, 1)], "", None),
    ("kFrameNoteValue", [(2561, 0)], "", None),
    ("kFrameNoteReply", [(2561, 1)], "", None),
    ("kFrameIndexTooLarge", [(2598, 0)], "", None),
]

HEAD = """#pragma once
// The fixed texts of image generation, as clients and the engines see them; "{}" slots are filled
// in order (fill_template). Generated by extract_texts.py from the design document: do not edit.
#include <string_view>

// clang-format off
namespace zarn::image_text {

// One beat of a built-in story arc: its name and its sentence with "{}" slots for the values.
struct Beat {
    std::string_view name;
    std::string_view sentence;
};
"""
TAIL = "\n} // namespace zarn::image_text\n// clang-format on\n"


def beats(lines, name, places):
    items = []
    for line, lead in places:
        count = len(markdown_texts.quoted(lines[line - 1]))
        texts = [markdown_texts.text_at(lines, name, (line, i)) for i in range(count)]
        sentence = ("{}" if lead else "") + "{}".join(texts[1:])
        items.append(f'{{"{texts[0]}", "{sentence}"}}')
    return f"inline constexpr Beat {name}[] = {{\n    " + ",\n    ".join(items) + "};\n"


def main():
    markdown_texts.generate(TEXTS, HEAD, TAIL, pathlib.Path(__file__).with_name("image_texts.hpp"), __doc__,
                            {"beats": beats})


if __name__ == "__main__":
    main()
