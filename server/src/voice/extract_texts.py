#!/usr/bin/env python3
"""Copies the fixed texts of the voice routes out of their Markdown design document.

usage: extract_texts.py DOCUMENT.md          writes voice_texts.hpp beside this script
       extract_texts.py --check DOCUMENT.md  exits 1 when voice_texts.hpp is out of date

Each text is named by its line in the document and its position among the double-quoted texts
of that line (0-based). A row of kind "text" joins its places into one string; a row of kind
"list" makes an array of them; a row of kind "codes" collects every U+XXXX code point written on
its line into an array of characters. In the texts \\n stands for a line break (it stays an
escape in the header). Nothing is typed by hand: the header holds the document's bytes.
"""
import pathlib
import re
import sys

# (kind, name, [(line, index), ...], comment line or None)
TEXTS = [
    ("text", "kBase64Marker", [(2358, 0)], "Speech to text: messages, temporary names, languages, recogniser output"),
    ("text", "kDefaultSttLanguage", [(2359, 0)], None),
    ("text", "kMissingAudio", [(2419, 0)], None),
    ("text", "kAudioTooLarge", [(2420, 0)], None),
    ("text", "kSttRuntimeMissing", [(2421, 0)], None),
    ("text", "kAudioBase64Failed", [(2422, 4)], None),
    ("text", "kWriteRawAudioFailed", [(2427, 0)], None),
    ("text", "kReadConvertedAudioFailed", [(2428, 0)], None),
    ("text", "kUndecodableAudio", [(2430, 0)], None),
    ("text", "kWritePieceFailed", [(2432, 0)], None),
    ("text", "kSttTaskFailed", [(2434, 0)], None),
    ("text", "kSttStartFailed", [(2444, 0)], None),
    ("text", "kSttExitFailed", [(2444, 1)], None),
    ("text", "kStderrJoiner", [(2444, 4)], None),
    ("list", "kBadRequestMarks", [(2459, 0), (2459, 1)], None),
    ("text", "kRawAudioName", [(2403, 0)], None),
    ("text", "kConvertedAudioName", [(2404, 0)], None),
    ("text", "kPieceName", [(2405, 0)], None),
    ("list", "kChineseLanguages", [(2433, 0), (2433, 1), (2433, 2)], None),
    ("list", "kEnglishLanguages", [(2433, 4), (2433, 5), (2433, 6)], None),
    ("text", "kLanguageZh", [(2433, 3)], None),
    ("text", "kLanguageEn", [(2433, 7)], None),
    ("text", "kLanguageAuto", [(2433, 8)], None),
    ("text", "kTagOpen", [(2412, 0)], None),
    ("text", "kTagClose", [(2412, 1)], None),
    ("list", "kOutputSkipPrefixes", [(2447, 0), (2447, 1), (2447, 2), (2447, 3), (2447, 4)], None),
    ("list", "kFfmpegInput", [(2413, 1), (2413, 2)], None),
    ("list", "kFfmpegOutput", [(2413, 3), (2413, 4), (2413, 5), (2413, 6), (2413, 7), (2413, 8)], None),
    ("text", "kSherpaModelArg", [(2414, 0)], None),
    ("text", "kSherpaTokensArg", [(2414, 1)], None),
    ("text", "kSherpaItnArg", [(2414, 2)], None),
    ("text", "kSherpaLanguageArg", [(2414, 3)], None),
    ("text", "kSherpaThreadsArg", [(2414, 4)], None),
    ("text", "kDefaultVoice", [(2522, 0)], "Text to speech: voices, replies, messages, the runtime's command line, text cleaning"),
    ("list", "kLocalVoices", [(2524, i) for i in range(9)], None),
    ("text", "kCloudVoicePrefix", [(2513, 0)], None),
    ("text", "kWavMime", [(2531, 0)], None),
    ("text", "kLocalEngine", [(2532, 0)], None),
    ("text", "kCloudEngine", [(2532, 1)], None),
    ("text", "kTtsOutputName", [(2536, 0)], None),
    ("text", "kMissingTtsText", [(2549, 0)], None),
    ("text", "kCloudFallbackNotice", [(2556, 0)], None),
    ("text", "kNotInstalledPrefix", [(2559, 0)], None),
    ("text", "kNotInstalledCode", [(2559, 1)], None),
    ("text", "kEmptyTtsText", [(2566, 0)], None),
    ("text", "kTtsNotInstalled", [(2570, 0)], None),
    ("text", "kTtsFailed", [(2572, 0)], None),
    ("text", "kTtsCommand", [(2544, 0)], None),
    ("text", "kTtsModelFile", [(2544, 1)], None),
    ("text", "kTtsVoiceArg", [(2544, 2)], None),
    ("text", "kTtsLanguageArg", [(2544, 3)], None),
    ("text", "kTtsSeedArg", [(2544, 6)], None),
    ("text", "kTtsSeed", [(2544, 7)], None),
    ("text", "kTtsOutputArg", [(2544, 8)], None),
    ("text", "kTtsTextArg", [(2544, 9)], None),
    ("list", "kStepMarkers", [(2586, i) for i in range(8)], None),
    ("text", "kArrow", [(2587, 0)], None),
    ("text", "kPause", [(2587, 1)], None),
    ("text", "kSpacedMiddleDot", [(2588, 0)], None),
    ("codes", "kDroppedCharacters", [(2589, 0)], None),
    ("list", "kSentenceEnds", [(2591, i) for i in range(6)], None),
    ("text", "kDuplexScriptFolder", [(2683, 0)], "Voice-duplex service"),
    ("text", "kDuplexScriptName", [(2683, 1)], None),
    ("text", "kDuplexScriptMissing", [(2683, 2)], None),
    ("text", "kSkippedPathMark", [(2686, 0)], None),
    ("list", "kDuplexHostArgs", [(2687, 0), (2687, 1)], None),
    ("text", "kDuplexPortArg", [(2687, 2)], None),
    ("text", "kDuplexStartFailed", [(2688, 0)], None),
    ("text", "kDuplexNotReady", [(2690, 1)], None),
    ("text", "kDuplexModelFolder", [(2695, 0)], None),
    ("text", "kStepContext", [(2706, 0)], None),
    ("text", "kDuplexSystemPrompt", [(2707, 0)], None),
    ("text", "kDuplexRequestFailed", [(2710, 0)], None),
    ("text", "kDuplexHttpFailed", [(2711, 0)], None),
    ("text", "kDefaultTranscript", [(2714, 0)], None),
    ("text", "kDefaultReply", [(2715, 0)], None),
    ("text", "kTurnNote", [(2716, 1)], None),
    ("text", "kDefaultDuplexModel", [(2724, 0)], None),
    ("text", "kModeDuplex", [(2799, 0)], "Voice status: the three columns of the status table"),
    ("text", "kModeLocalSpeech", [(2799, 1)], None),
    ("text", "kModeRecognitionOnly", [(2799, 2)], None),
    ("text", "kModeNothing", [(2799, 4)], None),
    ("text", "kModelDuplexDefault", [(2801, 0)], None),
    ("text", "kModelBoth", [(2801, 1)], None),
    ("text", "kModelRecognitionOnly", [(2801, 2)], None),
    ("text", "kModelSpeechOnly", [(2801, 3)], None),
    ("text", "kModelNothing", [(2801, 4)], None),
    ("text", "kMessageDuplex", [(2805, 0)], None),
    ("text", "kMessageBoth", [(2805, 1)], None),
    ("text", "kMessageRecognitionOnly", [(2805, 2)], None),
    ("text", "kMessageSpeechOnly", [(2805, 3)], None),
    ("text", "kMessageNothing", [(2805, 4)], None),
    ("text", "kDefaultDocumentName", [(2842, 0)], "Document text extraction"),
    ("list", "kTextExtensions", [(2848, i) for i in range(6)], None),
    ("text", "kDocxExtension", [(2849, 0)], None),
    ("text", "kPdfExtension", [(2849, 1)], None),
    ("text", "kDocumentTempName", [(2850, 0)], None),
    ("text", "kPdftotext", [(2858, 0)], None),
    ("text", "kPdftotextStdout", [(2858, 1)], None),
    ("text", "kPython3", [(2859, 0)], None),
    ("text", "kPythonInline", [(2859, 1)], None),
    ("text", "kNoExtension", [(2869, 7)], None),
    ("text", "kMissingDocument", [(2865, 0)], None),
    ("text", "kDocumentBase64Failed", [(2867, 2)], None),
    ("text", "kDocumentTooLarge", [(2868, 0)], None),
    ("text", "kWriteDocumentFailed", [(2871, 0)], None),
    ("text", "kDocumentTaskFailed", [(2874, 0)], None),
    ("text", "kDocumentRefused", [(2880, 0)], None),
    ("text", "kCloudNotConfigured", [(2935, 1)], "Cloud voice settings"),
    ("text", "kCloudSettingsFile", [(2942, 0)], None),
    ("text", "kCloudKeyFile", [(2943, 0)], None),
    ("text", "kCloudKeyFolder", [(2943, 1)], None),
    ("text", "kCloudKeyRefused", [(2948, 0)], None),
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


def quoted(line):
    return re.findall(r'"([^"]*)"', line)


def text_at(lines, name, line, index):
    texts = quoted(lines[line - 1])
    if index >= len(texts):
        sys.exit(f"{name}: line {line} has no quoted text {index}")
    text = texts[index]
    if "\\" in text.replace("\\n", ""):
        sys.exit(f"{name}: a backslash other than \\n")
    return text


def render(lines):
    out = [HEAD]
    for kind, name, places, comment in TEXTS:
        if comment:
            out.append(f"\n// {comment}\n")
        if kind == "text":
            text = "".join(text_at(lines, name, line, index) for line, index in places)
            out.append(f'inline constexpr std::string_view {name} = "{text}";\n')
        elif kind == "list":
            items = ", ".join(f'"{text_at(lines, name, line, index)}"' for line, index in places)
            out.append(f"inline constexpr std::array<std::string_view, {len(places)}> {name}{{{items}}};\n")
        elif kind == "codes":
            codes = re.findall(r"U\+([0-9A-F]{4,6})", lines[places[0][0] - 1])
            if not codes:
                sys.exit(f"{name}: line {places[0][0]} has no code points")
            items = ", ".join(f"U'\\U{int(c, 16):08X}'" for c in codes)
            out.append(f"inline constexpr std::array<char32_t, {len(codes)}> {name}{{{items}}};\n")
        else:
            sys.exit(f"{name}: unknown kind {kind}")
    out.append(TAIL)
    return "".join(out)


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    lines = pathlib.Path(args[0]).read_text(encoding="utf-8").split("\n")
    target = pathlib.Path(__file__).with_name("voice_texts.hpp")
    text = render(lines)
    if check:
        current = target.read_text(encoding="utf-8") if target.exists() else ""
        if current != text:
            print(f"{target} is out of date")
            sys.exit(1)
        return
    target.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
