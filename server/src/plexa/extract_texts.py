#!/usr/bin/env python3
"""Copies the fixed texts of the 3D design bridge out of its Markdown design document.

usage: extract_texts.py DOCUMENT.md          writes plexa_texts.hpp beside this script
       extract_texts.py --check DOCUMENT.md  exits 1 when plexa_texts.hpp is out of date

Rows and places work as in scripts/texts/markdown_texts.py: (line, i) is the i-th double-quoted
text of the line (0-based); a row joins its places with its joiner, a "list" row gives an array.
A "marks" row of this script, (name, "marks", ([places], joiner), comment), takes texts by their
quote marks instead: (line, "o") is everything between the line's first and last double quote
(numbered lines whose text holds quotes of its own), (line, "q", a, b) everything between the
a-th and b-th double-quote characters, (line, "empty") the "(empty line)" of a numbered list and
(line, "robot") the robot example of the part-list prompt, its table as JSON. The template table
and its scripts, the fixed concept options and the search keyword table are read from their
tables. In the texts \\n stands for a line break (it stays an escape in the header). Nothing is
typed by hand.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "scripts" / "texts"))
import markdown_texts  # noqa: E402
from markdown_texts import cells, literal_text  # noqa: E402

LINE_BREAK = "\\n"

# Rows as in markdown_texts.py, and (name, "marks", ([places], joiner), comment)
TEXTS = [
    ("kThreadFailed", [(1730, 0)], "", "Engine runs"),
    ("kScriptWriteFailed", [(1742, 0)], "", None),
    ("kGlbThreadFailed", [(1746, 0)], "", None),
    ("kStlThreadFailed", [(1746, 1)], "", None),
    ("kOutputsMissing", [(1751, 0)], "", None),
    ("kCliStartFailed", [(1767, 0)], "", None),
    ("kStlStartFailed", [(1767, 1)], "", None),
    ("kScriptFailed", [(1772, 0)], "", None),
    ("kStlFailed", [(1772, 1)], "", None),
    ("kEngineMissing", [(1884, 0)], "", "Generation"),
    ("kOutputDirFailed", [(1885, 0)], "", None),
    ("kBaseModelId", [(1891, 0)], "", None),
    ("kBaseTemplate", [(1893, 0)], "", None),
    ("kBaseModelWithComponents", [(1904, 0)], "", None),
    ("kComponentJoin", [(1904, 1)], "", None),
    ("kBaseModel", [(1904, 2)], "", None),
    ("kComponentLinePrefix", [(2872, 0)], "", None),
    ("kPreviewReadFailed", [(1914, 0)], "", None),
    ("kSyntaxErrorMark", [(1973, 1)], "", None),
    ("kRepairUser", [(1919, 0)], "", "The repair request"),
    ("kRepairSystem", "marks",
     ([(n, "o") if n != 1925 else (n, "empty") for n in range(1923, 1949)], LINE_BREAK), None),
    ("kPartsModifyUser", [(2357, 0)], "", "Part lists"),
    ("kPartsModifyInstruction", [(2357, 1)], "", None),
    ("kPartsBaseUser", [(2358, 0)], "", None),
    ("kPartsBaseDefaultNote", [(2358, 1)], "", None),
    ("kPartsBaseClosing", [(2358, 2)], "", None),
    ("kPartsDesignUser", [(2359, 0)], "", None),
    ("kPartsSystem", "marks", ([(2366, "o"), (2367, "o"), (2368, "o"), (2369, "o"), (2370, "o"),
                                (2373, "robot"), (2385, "o"), (2386, "o")], LINE_BREAK), None),
    ("kTallerTwice", "list", [(2391, i) for i in range(0, 6)], "Size phrases"),
    ("kTaller", "list", [(2391, i) for i in range(6, 10)], None),
    ("kShorter", "list", [(2391, i) for i in range(10, 14)], None),
    ("kWiderTwice", "list", [(2392, i) for i in range(0, 4)], None),
    ("kWider", "list", [(2392, i) for i in range(4, 7)], None),
    ("kBigger", "list", [(2393, i) for i in range(0, 4)], None),
    ("kSmaller", "list", [(2393, i) for i in range(4, 8)], None),
    ("kScriptFirstLine", "marks", ([(2401, "o")], ""), "Scripts from part lists"),
    ("kEngineWords", "list", [(2403, i) for i in range(5, 18)], None),
    ("kCylExpression", [(2423, 2)], "", None),
    ("kAxisX", [(2423, 3)], "", None),
    ("kAxisY", [(2423, 5)], "", None),
    ("kConeExpression", [(2424, 1)], "", None),
    ("kSphereExpression", [(2425, 1)], "", None),
    ("kTorusExpression", [(2426, 2)], "", None),
    ("kBoxExpression", [(2427, 0)], "", None),
    ("kBevelledBoxExpression", [(2427, 1)], "", None),
    ("kStatementLine", [(2430, 0)], "", None),
    ("kMaterialLine", "marks", ([(2430, "q", 2, 5)], ""), None),
    ("kIdeaPointer", [(2566, 2)], "", "The generate-3d route"),
    ("kPurposePointer", [(2566, 0)], "", None),
    ("kCaptionPointer", [(2566, 1)], "", None),
    ("kDesignNoteTemplate", [(2567, 4)], "", None),
    ("kPurposeTemplate", [(2578, 1)], "", None),
    ("kCaptionTemplate", [(2579, 1)], "", None),
    ("kNoteIterTemplate", [(2581, 0)], "", None),
    ("kNoteTemplate", [(2581, 1)], "", None),
    ("kNoteReplyTemplate", [(2582, 0)], "", None),
    ("kInvalidFileName", [(2670, 4)], "", "Generated files"),
    ("kFileNotFound", [(2672, 0)], "", None),
    ("kDefaultLabel", [(2734, 0)], "", "Concept options"),
    ("kOptionsNoteValue", [(2765, 1)], "", None),
    ("kOptionsNoteReply", [(2765, 2)], "", None),
    ("kCustomCategory", [(2774, 1)], "", None),
    ("kOptionsSystem", [(2779, 0)], "", None),
    ("kOptionsUser", [(2780, 0)], "", None),
    ("kKeywordSystem", [(2942, 0)], "", "The part dataset"),
    ("kKeywordUser", [(2943, 0)], "", None),
    ("kNoSearchWordMatch", [(2893, 0)], "", None),
    ("kNoSearchText", [(2893, 1)], "", None),
    ("kSearchConnectFailed", [(2977, 0)], "", None),
    ("kSearchHttpStatus", [(2978, 0)], "", None),
    ("kSearchParseFailed", [(2979, 0)], "", None),
    ("kInvalidObjectId", [(2980, 0)], "", None),
    ("kObjectFetchFailed", [(2981, 0)], "", None),
    ("kObjectHttpStatus", [(2982, 0)], "", None),
    ("kObjectParseFailed", [(2983, 0)], "", None),
    ("kAssetPathRefused", [(2984, 0)], "", None),
    ("kAssetFetchFailed", [(2985, 0)], "", None),
    ("kAssetHttpStatus", [(2986, 0)], "", None),
    ("kAssetReadFailed", [(2987, 0)], "", None),
]

TEMPLATE_ROWS = (2018, 2031)   # | # | id | name | name_en | category | description | keywords |
OPTION_ROWS = (2788, 2791)     # | id | name | category | description | dimensions |
KEYWORD_ROWS = (2878, 2891)    # | row | search word | fragments |
ROBOT_ROWS = (2375, 2383)
TEMPLATE_HEADER = re.compile(r'^Template (\d+), "([a-z0-9-]+)" \((\d+) lines\):$')
TEMPLATE_ITEM = re.compile(r'^(\d+)\. "(.*)"$')

HEAD = """#pragma once
// The fixed texts of the 3D design bridge: the engine's and the routes' messages, the prompts, the
// built-in templates with their scripts, the concept options and the search keywords. "{}" slots
// are filled in order (fill_template); "{:.1}" and "{:.2}" slots take numbers with that many
// decimals. Generated by extract_texts.py from the design document: do not edit.
#include <span>
#include <string_view>

// clang-format off
namespace zarn::plexa_text {

struct TemplateText {
    std::string_view id;
    std::string_view name;
    std::string_view name_en;
    std::string_view category;
    std::string_view description;
    std::span<const std::string_view> keywords;
    std::string_view script; // lines joined by line breaks, no final one
};

struct OptionText {
    std::string_view id;
    std::string_view name;        // "{}": the short label
    std::string_view category;
    std::string_view description; // "{}": the label
    std::string_view dimensions;
};

struct SearchKeyword {
    std::string_view word;
    std::span<const std::string_view> fragments;
};
"""
TAIL = "\n} // namespace zarn::plexa_text\n// clang-format on\n"


def robot_json(lines):
    objects = []
    for n in range(ROBOT_ROWS[0], ROBOT_ROWS[1] + 1):
        name, shape, dims, x, y, z, color = cells(lines[n - 1])
        members = [f'"name":{name}', f'"shape":{shape}']
        for dim in dims.split(", "):
            key, value = dim.split(" ")
            members.append(f"{key}:{value}")
        members += [f'"x":{x}', f'"y":{y}', f'"z":{z}', f'"color":{color}']
        objects.append("{" + ",".join(members) + "}")
    if len(objects) != 9:
        sys.exit("robot example: expected 9 rows")
    return "[" + ",".join(objects) + "]"


def marked_at(lines, name, place):
    """The text at a place of a "marks" row (see the script's text), as it stands in the line."""
    line, index, *rest = place
    raw = lines[line - 1]
    if index == "empty":
        if "(empty line)" not in raw:
            sys.exit(f"{name}: line {line} is not the empty line")
        return ""
    if index == "robot":
        return robot_json(lines)
    if index == "o":
        first, last = raw.find('"'), raw.rfind('"')
        if first < 0 or first == last:
            sys.exit(f"{name}: line {line} has no quoted text")
        return raw[first + 1:last]
    if index == "q":
        a, b = rest
        marks = [i for i, c in enumerate(raw) if c == '"']
        return raw[marks[a] + 1:marks[b]]
    sys.exit(f"{name}: unknown place {place}")


def marked_row(lines, name, arguments):
    places, joiner = arguments
    text = joiner.join(literal_text(name, marked_at(lines, name, p)) for p in places)
    return f'inline constexpr std::string_view {name} = "{text}";\n'


def table_rows(lines, span, width):
    rows = []
    for n in range(span[0], span[1] + 1):
        texts = markdown_texts.quoted(lines[n - 1])
        if len(texts) < width:
            sys.exit(f"line {n}: expected at least {width} texts")
        rows.append(texts)
    return rows


def scripts(lines):
    found = {}
    for i, line in enumerate(lines):
        m = TEMPLATE_HEADER.match(line)
        if not m:
            continue
        number, ident, length = int(m.group(1)), m.group(2), int(m.group(3))
        body, j = [], i + 1
        while len(body) < length:
            item = TEMPLATE_ITEM.match(lines[j])
            if item:
                if int(item.group(1)) != len(body) + 1:
                    sys.exit(f"{ident}: line {item.group(1)} out of order")
                body.append(item.group(2))
            elif lines[j].strip():
                sys.exit(f"{ident}: unexpected line {lines[j]!r}")
            j += 1
        found[number] = (ident, "\\n".join(literal_text(ident, b) for b in body))
    if sorted(found) != list(range(1, 15)):
        sys.exit(f"found templates {sorted(found)}, expected 1 to 14")
    return found


def literal_list(items):
    return "{" + ", ".join(f'"{i}"' for i in items) + "}"


def render(lines):
    out = [markdown_texts.render_rows(lines, TEXTS, HEAD, "", {"marks": marked_row})]

    out.append("\n// The built-in templates, in table order\n")
    script_of = scripts(lines)
    rows = table_rows(lines, TEMPLATE_ROWS, 6)
    for n, texts in enumerate(rows, start=1):
        keywords = [literal_text("keywords", k) for k in texts[5:]]
        out.append(f"inline constexpr std::string_view kTemplateKeywords{n:02d}[] = {literal_list(keywords)};\n")
    out.append("inline constexpr TemplateText kTemplates[] = {\n")
    for n, texts in enumerate(rows, start=1):
        ident, script = script_of[n]
        if ident != texts[0]:
            sys.exit(f"template {n}: table id {texts[0]} but script id {ident}")
        fields = ", ".join(f'"{literal_text(ident, t)}"' for t in texts[:5])
        out.append(f'    {{{fields},\n     kTemplateKeywords{n:02d},\n     "{script}"}},\n')
    out.append("};\n")

    out.append("\n// The fixed concept options, in table order\n")
    out.append("inline constexpr OptionText kFixedOptions[] = {\n")
    for texts in table_rows(lines, OPTION_ROWS, 5):
        out.append("    {" + ", ".join(f'"{literal_text("options", t)}"' for t in texts[:5]) + "},\n")
    out.append("};\n")

    out.append("\n// Search words for a description without the model's words, in table order\n")
    keyword_rows = table_rows(lines, KEYWORD_ROWS, 2)
    for n, texts in enumerate(keyword_rows, start=1):
        out.append(f"inline constexpr std::string_view kSearchFragments{n:02d}[] = "
                   f"{literal_list(literal_text('search', t) for t in texts[1:])};\n")
    out.append("inline constexpr SearchKeyword kSearchKeywords[] = {\n")
    for n, texts in enumerate(keyword_rows, start=1):
        out.append(f'    {{"{literal_text("search", texts[0])}", kSearchFragments{n:02d}}},\n')
    out.append("};\n")
    out.append(TAIL)
    return "".join(out)


def main():
    markdown_texts.run(render, pathlib.Path(__file__).with_name("plexa_texts.hpp"), __doc__)


if __name__ == "__main__":
    main()
