"""What the scripts that copy fixed texts out of a Markdown design document share: finding a
text on a line of the document (and the cells of a table row), rendering rows of texts as C++
constants, and the command line that writes the outputs or checks that they are current. Each
area's script keeps only its rows, its header's opening and closing lines and the row kinds of
its own.

A place names a text: (line, index) is the line in the document (1-based) and the position
among the double-quoted texts of that line (0-based); (line, index, "b") takes the texts between
backquotes instead. In the texts \\n stands for a line break (it stays an escape in a header); a
straight double quote inside a text is written as \\". Nothing is typed by hand: a header holds
the document's bytes.

Rows, in order, each with a comment line in front when its last element is not None:
  (name, [place, ...], joiner, comment)     one string: the texts joined by `joiner`
  (name, "list", [place, ...], comment)     an array: `std::string_view name[] = {...}`
  (name, "array", [place, ...], comment)    a `std::array<std::string_view, N>` of the texts
  (name, KIND, arguments, comment)          a kind of the script's own, rendered by the function
                                            that the script gives for KIND
"""
import pathlib
import re
import sys


def quoted(line, kind="q"):
    """The double-quoted texts of a line, or with kind "b" the texts between backquotes."""
    return re.findall(r"`([^`]*)`" if kind == "b" else r'"([^"]*)"', line)


def cells(line):
    """The cells of a Markdown table row, trimmed."""
    return [c.strip() for c in line.strip().strip("|").split("|")]


def text_at(lines, name, place):
    """The text at `place`, ready to stand between the double quotes of a C++ literal. Exits
    naming the row when the line has no such text or the text holds a backslash other than \\n."""
    line, index, *kind = place
    texts = quoted(lines[line - 1], *kind)
    if index >= len(texts):
        sys.exit(f"{name}: line {line} has no quoted text {index}")
    return literal_text(name, texts[index])


def literal_text(name, text):
    """`text` (of the row `name`) ready to stand between the double quotes of a C++ literal; exits
    when it holds a backslash other than \\n."""
    if "\\" in text.replace("\\n", ""):
        sys.exit(f"{name}: a backslash other than \\n")
    return text.replace('"', '\\"')


def items(lines, name, places):
    """The texts at the places as the items of a C++ initializer list."""
    return ", ".join(f'"{text_at(lines, name, p)}"' for p in places)


def render_rows(lines, rows, head, tail, kinds=None):
    """The header: `head`, the rows as constants (see the module's text), `tail`. `kinds` maps a
    kind of the script's own to its function(lines, name, arguments), which returns its lines."""
    kinds = kinds or {}
    out = [head]
    for name, second, third, comment in rows:
        if comment:
            out.append(f"\n// {comment}\n")
        if second == "list":
            out.append(f"inline constexpr std::string_view {name}[] = {{{items(lines, name, third)}}};\n")
        elif second == "array":
            out.append(f"inline constexpr std::array<std::string_view, {len(third)}> {name}"
                       f"{{{items(lines, name, third)}}};\n")
        elif isinstance(second, str):
            if second not in kinds:
                sys.exit(f"{name}: unknown kind {second}")
            out.append(kinds[second](lines, name, third))
        else:
            text = third.join(text_at(lines, name, p) for p in second)
            out.append(f'inline constexpr std::string_view {name} = "{text}";\n')
    out.append(tail)
    return "".join(out)


def run(render, target, usage):
    """The command line `[--check] DOCUMENT.md`: writes `target` with render(lines of the
    document), or with --check exits 1 when `target` is missing or differs. Exits with `usage`
    when the arguments are not one of these two forms."""
    run_files(lambda lines: {target: render(lines)}, usage)


def run_files(render, usage):
    """`run` for a script that writes several files: render(lines of the document) gives
    {path: text}; with --check it exits 1 at the first file that is missing or differs."""
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if len(args) != 1 + check:
        sys.exit(usage)
    outputs = render(pathlib.Path(args[-1]).read_text(encoding="utf-8").split("\n"))
    for target, text in outputs.items():
        if not check:
            target.write_text(text, encoding="utf-8")
        elif not target.exists() or target.read_text(encoding="utf-8") != text:
            sys.exit(f"{target} is out of date")


def generate(rows, head, tail, target, usage, kinds=None):
    """`run` for a header made of rows: the whole of most areas' scripts."""
    run(lambda lines: render_rows(lines, rows, head, tail, kinds), target, usage)
