#!/usr/bin/env python3
"""Writes image_prompts.json: the prompts that image generation must send for the workshop in
image_prompt_workshop.json, assembled here from the design document's own texts (by line and
position, as extract_texts.py names them) and independently of the server's code.

usage: make_image_prompts.py DOCUMENT.md            writes image_prompts.json beside this script
       make_image_prompts.py --check DOCUMENT.md    exits 1 when it is out of date
"""
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).parent
sys.path.insert(0, str(HERE.resolve().parents[2] / "scripts" / "texts"))
import markdown_texts  # noqa: E402


def prompts(lines):
    def q(line, index, kind="q"):
        return markdown_texts.quoted(lines[line - 1], kind)[index].replace("\\n", "\n")

    def fill(text, *values):
        for v in values:
            text = text.replace("{}", str(v), 1)
        return text

    doc = json.loads((HERE / "image_prompt_workshop.json").read_text(encoding="utf-8"))

    def at(pointer):
        value = doc
        for part in pointer.strip("/").split("/"):
            if isinstance(value, list):
                value = value[int(part)] if part.isdigit() and int(part) < len(value) else None
            elif isinstance(value, dict):
                value = value.get(part)
            else:
                value = None
        return value

    def text(*pointers):
        for p in pointers:
            v = at(p)
            if isinstance(v, str):
                return v.strip()
        return ""

    out = {}

    # The deck outline: twenty lines, the style text and an optional extra line after line 12.
    def outline(n, style, extra):
        style_text = q(1255, 1) if style == "editorial-warm" else q(1256, 1)
        extra_section = "\n" + fill(q(1325, 0), extra.strip()) if extra.strip() else ""
        values = [str(n), text("/title"), text("/steps/0/fields/目标用户"), text("/steps/2/personaDetails/姓名"),
                  text("/steps/0/fields/具体场景", "/steps/2/fields/具体场景"),
                  text("/steps/1/fields/发现", "/steps/0/fields/遇到的问题"), text("/steps/2/fields/核心需求"),
                  text("/steps/2/hmwChoice"), text("/steps/3/fields/一句话点子"), text("/steps/3/fields/使用过程"),
                  text("/steps/4/fields/原型用途"), style_text, extra_section, str(n)]
        return fill("\n".join(q(line, 0) for line in range(1304, 1324)), *values)

    out["outline_system"] = q(1300, 0)
    out["outline_6_modern_extra"] = outline(6, "modern-deck", "  多讲讲归还  ")
    out["outline_4_warm"] = outline(4, "editorial-warm", "  ")

    # The storyboard script.
    def script(n, style, extra):
        persona = text("/steps/2/personaDetails/姓名")
        for p in ("/steps/2/personaDetails/年龄", "/steps/2/personaDetails/职位"):
            if text(p):
                persona += q(1609, 0) + text(p)
        style_text = q(1610, 2) if style == "photorealistic" else q(1610, 3)
        structure = q(1612, 0) if n == 6 else q(1613, 0) if n == 9 else q(1614, 0)
        block = q(1615, 0) + extra.strip() + q(1615, 1) if extra.strip() else ""
        pieces = [q(1617, 0), n, q(1618, 0), text("/title"), q(1619, 0), n, q(1620, 0),
                  text("/steps/0/fields/目标用户"), q(1621, 0), persona, q(1622, 0),
                  text("/steps/0/fields/具体场景", "/steps/2/fields/具体场景"), q(1623, 0),
                  text("/steps/2/fields/核心需求"), q(1624, 0), text("/steps/2/hmwChoice"), q(1625, 0),
                  text("/steps/1/fields/发现", "/steps/0/fields/遇到的问题"), q(1626, 0),
                  text("/steps/3/fields/一句话点子"), q(1626, 1), text("/steps/3/fields/使用过程"), q(1626, 2),
                  text("/steps/4/fields/原型用途"), q(1627, 0), text("/steps/2/fields/期望结果"), q(1628, 0),
                  style_text, q(1629, 0), block, q(1630, 0), structure, q(1631, 0), n, q(1632, 0)]
        return "".join(str(p) for p in pieces)

    out["script_system"] = q(1633, 0)
    out["script_5_sketch"] = script(5, "storyboard", "")
    out["script_6_photo_extra"] = script(6, "photorealistic", " 加一个雨夜 ")
    out["script_9_sketch"] = script(9, "storyboard", "")

    # The prompt editor for one description, in both languages.
    opening = q(1805, 0)
    description = "A student grabs an umbrella"
    out["edit_description"] = description
    out["edit_user_en"] = (q(1832, 0) + '"' + opening + '"' + q(1832, 1) + '"' + q(1832, 2) + '"' + q(1832, 3)
                           + description)
    out["edit_user_zh"] = q(1833, 0) + opening + q(1833, 1) + description
    out["edit_system_en"] = q(1831, 0)
    out["edit_system_zh"] = q(1831, 1)
    out["edit_fallback"] = opening + q(1828, 0) + description + q(1828, 1)

    # The photorealistic storyboard's one request, for two frames.
    frames = [["01 · 雨前", "小林出门"], ["02 · 借伞", "扫码取伞"]]
    steps = "\n".join(fill(q(1856, 0), k + 1, t, d) for k, (t, d) in enumerate(frames))
    hmw, idea, purpose = at("/steps/2/hmwChoice"), at("/steps/3/fields/一句话点子"), at("/steps/4/fields/原型用途")
    out["photo_frames"] = frames
    out["photo_user_en"] = (q(1857, 0) + hmw + q(1857, 1) + idea + q(1857, 2) + purpose + q(1857, 3) + steps
                            + q(1857, 4) + q(1857, 0, "b"))
    out["photo_user_zh"] = (q(1857, 10) + hmw + q(1857, 11) + idea + q(1857, 12) + purpose + q(1857, 13) + steps
                            + q(1857, 14) + q(1857, 1, "b"))
    out["photo_system_en"] = q(1858, 0)
    out["photo_system_zh"] = q(1858, 1)

    return json.dumps(out, ensure_ascii=False, indent=2, sort_keys=True) + "\n"


def main():
    markdown_texts.run(prompts, HERE / "image_prompts.json", __doc__)


if __name__ == "__main__":
    main()
