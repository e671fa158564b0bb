#!/usr/bin/env python3
"""Copies the fixed texts of the voice routes out of their Markdown design document.

usage: extract_texts.py DOCUMENT.md          writes voice_texts.hpp beside this script
       extract_texts.py --check DOCUMENT.md  exits 1 when voice_texts.hpp is out of date

Rows and places work as in scripts/texts/markdown_texts.py: a text is named by its line in the
document and its position among the double-quoted texts of that line (0-based); a row joins its
places into one string, an "array" row makes a std::array of them. A "codes" row of this script
collects every U+XXXX code point written on its line into an array of characters. Nothing is
typed by hand: the header holds the document's bytes.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "scripts" / "texts"))
import markdown_texts  # noqa: E402

# Rows as in markdown_texts.py, and (name, "codes", [(line, 0)], comment)
TEXTS = [
    ("kBase64Marker", [(2358, 0)], "", "Speech to text: messages, temporary names, languages, recogniser output"),
    ("kDefaultSttLanguage", [(2359, 0)], "", None),
    ("kMissingAudio", [(2419, 0)], "", None),
    ("kAudioTooLarge", [(2420, 0)], "", None),
    ("kSttRuntimeMissing", [(2421, 0)], "", None),
    ("kAudioBase64Failed", [(2422, 4)], "", None),
    ("kWriteRawAudioFailed", [(2427, 0)], "", None),
    ("kReadConvertedAudioFailed", [(2428, 0)], "", None),
    ("kUndecodableAudio", [(2430, 0)], "", None),
    ("kWritePieceFailed", [(2432, 0)], "", None),
    ("kSttTaskFailed", [(2434, 0)], "", None),
    ("kSttStartFailed", [(2444, 0)], "", None),
    ("kSttExitFailed", [(2444, 1)], "", None),
    ("kStderrJoiner", [(2444, 4)], "", None),
    ("kBadRequestMarks", "array", [(2459, 0), (2459, 1)], None),
    ("kRawAudioName", [(2403, 0)], "", None),
    ("kConvertedAudioName", [(2404, 0)], "", None),
    ("kPieceName", [(2405, 0)], "", None),
    ("kChineseLanguages", "array", [(2433, 0), (2433, 1), (2433, 2)], None),
    ("kEnglishLanguages", "array", [(2433, 4), (2433, 5), (2433, 6)], None),
    ("kLanguageZh", [(2433, 3)], "", None),
    ("kLanguageEn", [(2433, 7)], "", None),
    ("kLanguageAuto", [(2433, 8)], "", None),
    ("kTagOpen", [(2412, 0)], "", None),
    ("kTagClose", [(2412, 1)], "", None),
    ("kOutputSkipPrefixes", "array", [(2447, 0), (2447, 1), (2447, 2), (2447, 3), (2447, 4)], None),
    ("kFfmpegInput", "array", [(2413, 1), (2413, 2)], None),
    ("kFfmpegOutput", "array", [(2413, 3), (2413, 4), (2413, 5), (2413, 6), (2413, 7), (2413, 8)], None),
    ("kSherpaModelArg", [(2414, 0)], "", None),
    ("kSherpaTokensArg", [(2414, 1)], "", None),
    ("kSherpaItnArg", [(2414, 2)], "", None),
    ("kSherpaLanguageArg", [(2414, 3)], "", None),
    ("kSherpaThreadsArg", [(2414, 4)], "", None),
    ("kDefaultVoice", [(2522, 0)], "", "Text to speech: voices, replies, messages, the runtime's command line, text cleaning"),
    ("kLocalVoices", "array", [(2524, i) for i in range(9)], None),
    ("kCloudVoicePrefix", [(2513, 0)], "", None),
    ("kWavMime", [(2531, 0)], "", None),
    ("kLocalEngine", [(2532, 0)], "", None),
    ("kCloudEngine", [(2532, 1)], "", None),
    ("kTtsOutputName", [(2536, 0)], "", None),
    ("kMissingTtsText", [(2549, 0)], "", None),
    ("kCloudFallbackNotice", [(2556, 0)], "", None),
    ("kNotInstalledPrefix", [(2559, 0)], "", None),
    ("kNotInstalledCode", [(2559, 1)], "", None),
    ("kEmptyTtsText", [(2566, 0)], "", None),
    ("kTtsNotInstalled", [(2570, 0)], "", None),
    ("kTtsFailed", [(2572, 0)], "", None),
    ("kTtsCommand", [(2544, 0)], "", None),
    ("kTtsModelFile", [(2544, 1)], "", None),
    ("kTtsVoiceArg", [(2544, 2)], "", None),
    ("kTtsLanguageArg", [(2544, 3)], "", None),
    ("kTtsSeedArg", [(2544, 6)], "", None),
    ("kTtsSeed", [(2544, 7)], "", None),
    ("kTtsOutputArg", [(2544, 8)], "", None),
    ("kTtsTextArg", [(2544, 9)], "", None),
    ("kStepMarkers", "array", [(2586, i) for i in range(8)], None),
    ("kArrow", [(2587, 0)], "", None),
    ("kPause", [(2587, 1)], "", None),
    ("kSpacedMiddleDot", [(2588, 0)], "", None),
    ("kDroppedCharacters", "codes", [(2589, 0)], None),
    ("kSentenceEnds", "array", [(2591, i) for i in range(6)], None),
    ("kDuplexScriptFolder", [(2683, 0)], "", "Voice-duplex service"),
    ("kDuplexScriptName", [(2683, 1)], "", None),
    ("kDuplexScriptMissing", [(2683, 2)], "", None),
    ("kSkippedPathMark", [(2686, 0)], "", None),
    ("kDuplexHostArgs", "array", [(2687, 0), (2687, 1)], None),
    ("kDuplexPortArg", [(2687, 2)], "", None),
    ("kDuplexStartFailed", [(2688, 0)], "", None),
    ("kDuplexNotReady", [(2690, 1)], "", None),
    ("kDuplexModelFolder", [(2695, 0)], "", None),
    ("kStepContext", [(2706, 0)], "", None),
    ("kDuplexSystemPrompt", [(2707, 0)], "", None),
    ("kDuplexRequestFailed", [(2710, 0)], "", None),
    ("kDuplexHttpFailed", [(2711, 0)], "", None),
    ("kDefaultTranscript", [(2714, 0)], "", None),
    ("kDefaultReply", [(2715, 0)], "", None),
    ("kTurnNote", [(2716, 1)], "", None),
    ("kDefaultDuplexModel", [(2724, 0)], "", None),
    ("kModeDuplex", [(2799, 0)], "", "Voice status: the three columns of the status table"),
    ("kModeLocalSpeech", [(2799, 1)], "", None),
    ("kModeRecognitionOnly", [(2799, 2)], "", None),
    ("kModeNothing", [(2799, 4)], "", None),
    ("kModelDuplexDefault", [(2801, 0)], "", None),
    ("kModelBoth", [(2801, 1)], "", None),
    ("kModelRecognitionOnly", [(2801, 2)], "", None),
    ("kModelSpeechOnly", [(2801, 3)], "", None),
    ("kModelNothing", [(2801, 4)], "", None),
    ("kMessageDuplex", [(2805, 0)], "", None),
    ("kMessageBoth", [(2805, 1)], "", None),
    ("kMessageRecognitionOnly", [(2805, 2)], "", None),
    ("kMessageSpeechOnly", [(2805, 3)], "", None),
    ("kMessageNothing", [(2805, 4)], "", None),
    ("kDefaultDocumentName", [(2842, 0)], "", "Document text extraction"),
    ("kTextExtensions", "array", [(2848, i) for i in range(6)], None),
    ("kDocxExtension", [(2849, 0)], "", None),
    ("kPdfExtension", [(2849, 1)], "", None),
    ("kDocumentTempName", [(2850, 0)], "", None),
    ("kPdftotext", [(2858, 0)], "", None),
    ("kPdftotextStdout", [(2858, 1)], "", None),
    ("kPython3", [(2859, 0)], "", None),
    ("kPythonInline", [(2859, 1)], "", None),
    ("kNoExtension", [(2869, 7)], "", None),
    ("kMissingDocument", [(2865, 0)], "", None),
    ("kDocumentBase64Failed", [(2867, 2)], "", None),
    ("kDocumentTooLarge", [(2868, 0)], "", None),
    ("kWriteDocumentFailed", [(2871, 0)], "", None),
    ("kDocumentTaskFailed", [(2874, 0)], "", None),
    ("kDocumentRefused", [(2880, 0)], "", None),
    ("kCloudNotConfigured", [(2935, 1)], "", "Cloud voice settings"),
    ("kCloudSettingsFile", [(2942, 0)], "", None),
    ("kCloudKeyFile", [(2943, 0)], "", None),
    ("kCloudKeyFolder", [(2943, 1)], "", None),
    ("kCloudKeyRefused", [(2948, 0)], "", None),
]

HEAD = """#pragma once
// The fixed texts of the voice routes, as clients and the speech programs see them; "{}" slots
// are filled in order (fill_template). Generated by extract_texts.py from the design document:
// do not edit.
#include <array>
#include <string_view>

// clang-format off
namespace zarn::voice_text {
"""
TAIL = "\n} // namespace zarn::voice_text\n// clang-format on\n"


def codes(lines, name, places):
    found = re.findall(r"U\+([0-9A-F]{4,6})", lines[places[0][0] - 1])
    if not found:
        sys.exit(f"{name}: line {places[0][0]} has no code points")
    items = ", ".join(f"U'\\U{int(c, 16):08X}'" for c in found)
    return f"inline constexpr std::array<char32_t, {len(found)}> {name}{{{items}}};\n"


def main():
    markdown_texts.generate(TEXTS, HEAD, TAIL, pathlib.Path(__file__).with_name("voice_texts.hpp"), __doc__,
                            {"codes": codes})


if __name__ == "__main__":
    main()
