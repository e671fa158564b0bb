#!/usr/bin/python3
"""GBNF grammars for the tests: read as llama.cpp reads them, turned into Lark, matched, sampled.

usage: gbnf.py lark GRAMMAR                 prints the Lark form of the grammar
       gbnf.py match GRAMMAR FILE...        "FILE: ok" or "FILE: rejected: WHY" per file; exit 1
                                            when one is rejected
       gbnf.py sample GRAMMAR OUTDIR N SEED writes N scripts sampled from the grammar as
                                            OUTDIR/sample-K.pp

The reader follows llama.cpp's grammar parser (its rules for white space, comments and line
breaks: outside parentheses a line break ends a rule, after "|" or inside parentheses it does
not), so a layout that llama.cpp refuses is refused here too, with the place. The conversion to
Lark is mechanical: every rule becomes a Lark rule of the same name ("-" becomes "_"), every
literal a string, every character class a one-character pattern; the Earley parser then
decides membership character by character. Needs Debian's python3-lark.
"""
import random
import re
import sys


class GrammarError(Exception):
    pass


# --- reading GBNF -------------------------------------------------------------------------
# A rule body is ("alt", [seq, ...]); a sequence ("seq", [item, ...]); an item is
# ("lit", text), ("class", negated, [(lo, hi), ...]), ("ref", name), ("group", alt) or
# ("rep", item, min, max) with max None for no bound.

NAME = re.compile(r"[a-zA-Z0-9_-]+")
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "[": "[", "]": "]", "'": "'"}


class Reader:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def where(self):
        line = self.s.count("\n", 0, self.i) + 1
        return f"line {line}: {self.s[self.i:self.i + 30]!r}"

    def fail(self, what):
        raise GrammarError(f"{what} at {self.where()}")

    def space(self, newline_ok):
        s = self.s
        while self.i < len(s):
            c = s[self.i]
            if c in " \t" or (newline_ok and c in "\r\n"):
                self.i += 1
            elif c == "#":
                while self.i < len(s) and s[self.i] not in "\r\n":
                    self.i += 1
            else:
                break

    def name(self):
        m = NAME.match(self.s, self.i)
        if not m:
            self.fail("expecting name")
        self.i = m.end()
        return m.group(0)

    def char(self):
        s = self.s
        if self.i >= len(s):
            self.fail("unexpected end of input")
        c = s[self.i]
        if c != "\\":
            self.i += 1
            return c
        if self.i + 1 >= len(s):
            self.fail("unexpected end of input")
        e = s[self.i + 1]
        if e in ESCAPES:
            self.i += 2
            return ESCAPES[e]
        digits = {"x": 2, "u": 4, "U": 8}.get(e)
        if digits is None:
            self.fail("unknown escape")
        h = s[self.i + 2:self.i + 2 + digits]
        if len(h) != digits or not all(ch in "0123456789abcdefABCDEF" for ch in h):
            self.fail("bad hex escape")
        self.i += 2 + digits
        return chr(int(h, 16))

    def alternates(self, nested):
        seqs = [self.sequence(nested)]
        while self.i < len(self.s) and self.s[self.i] == "|":
            self.i += 1
            self.space(True)
            seqs.append(self.sequence(nested))
        return ("alt", seqs)

    def sequence(self, nested):
        items = []
        s = self.s
        while self.i < len(s):
            c = s[self.i]
            if c == '"':
                self.i += 1
                text = ""
                while self.i < len(s) and s[self.i] != '"':
                    text += self.char()
                if self.i >= len(s):
                    self.fail("unexpected end of input")
                self.i += 1
                items.append(("lit", text))
            elif c == "[":
                self.i += 1
                negated = self.i < len(s) and s[self.i] == "^"
                if negated:
                    self.i += 1
                ranges = []
                while self.i < len(s) and s[self.i] != "]":
                    lo = self.char()
                    hi = lo
                    if self.i + 1 < len(s) and s[self.i] == "-" and s[self.i + 1] != "]":
                        self.i += 1
                        hi = self.char()
                    ranges.append((lo, hi))
                if self.i >= len(s):
                    self.fail("unexpected end of input")
                self.i += 1
                items.append(("class", negated, ranges))
            elif NAME.match(s, self.i):
                items.append(("ref", self.name()))
            elif c == "(":
                self.i += 1
                self.space(True)
                body = self.alternates(True)
                if self.i >= len(s) or s[self.i] != ")":
                    self.fail("expecting ')'")
                self.i += 1
                items.append(("group", body))
            elif c in "*+?":
                if not items:
                    self.fail("expecting preceding item to */+/?")
                lo, hi = {"*": (0, None), "+": (1, None), "?": (0, 1)}[c]
                items[-1] = ("rep", items[-1], lo, hi)
                self.i += 1
            else:
                break
            self.space(nested)
        return ("seq", items)

    def grammar(self):
        rules = {}
        self.space(True)
        while self.i < len(self.s):
            name = self.name()
            self.space(False)
            if not self.s.startswith("::=", self.i):
                self.fail("expecting ::=")
            self.i += 3
            self.space(True)
            body = self.alternates(False)
            if self.s.startswith("\r\n", self.i):
                self.i += 2
            elif self.i < len(self.s) and self.s[self.i] in "\r\n":
                self.i += 1
            elif self.i < len(self.s):
                self.fail("expecting newline or end")
            if name in rules:
                self.fail(f"rule {name} defined twice")
            rules[name] = body
            self.space(True)
        if "root" not in rules:
            raise GrammarError("no root rule")
        for body in rules.values():
            for ref in refs(body):
                if ref not in rules:
                    raise GrammarError(f"undefined rule {ref}")
        return rules


def refs(node):
    kind = node[0]
    if kind == "ref":
        yield node[1]
    elif kind in ("alt", "seq"):
        for n in node[1]:
            yield from refs(n)
    elif kind == "group":
        yield from refs(node[1])
    elif kind == "rep":
        yield from refs(node[1])


def read_grammar(path):
    with open(path, encoding="utf-8", newline="") as f:
        return Reader(f.read()).grammar()


# --- Lark ---------------------------------------------------------------------------------
# Every part of the grammar that names no other rule is one Lark pattern (a regular
# expression): a rule made only of such parts becomes a Lark terminal of the same name in
# capitals, and within the other rules each such part is an anonymous pattern. The Earley
# parser then steps over white space, names, numbers, strings and comments at once rather
# than a character at a time. Lark matches a pattern as long as it can (backtracking within
# it, not between patterns); that can only reject a text, never accept one that the grammar
# does not derive.

QUANTIFIERS = {(0, None): "*", (1, None): "+", (0, 1): "?", (1, 1): ""}


def lark_name(name):
    return name.replace("-", "_").lower()


def regular(node):
    """Whether a part can be one pattern: it names no rule, and where it has alternatives, they
    begin with different characters (a pattern tries them in order and keeps the first that
    matches, which is the grammar's choice only when no other could match there)."""
    kind = node[0]
    if kind == "ref":
        return False
    if kind == "alt":
        if not all(regular(n) for n in node[1]):
            return False
        firsts = [first_chars(n) for n in node[1]]
        return all(a is not None and b is not None and not (a & b)
                   for i, a in enumerate(firsts) for b in firsts[i + 1:])
    if kind == "seq":
        return all(regular(n) for n in node[1])
    if kind in ("group", "rep"):
        return regular(node[1])
    return True


def first_chars(node):
    """The characters a part can begin with, None when that is not a small known set (a
    negated class) or when the part may be empty."""
    kind = node[0]
    if kind == "lit":
        return {node[1][0]} if node[1] else None
    if kind == "class":
        if node[1]:
            return None
        return {chr(c) for lo, hi in node[2] for c in range(ord(lo), ord(hi) + 1)}
    if kind == "alt":
        sets = [first_chars(n) for n in node[1]]
        return None if any(x is None for x in sets) else set().union(*sets)
    if kind == "group":
        return first_chars(node[1])
    if kind == "rep":
        return first_chars(node[1]) if node[2] > 0 else None
    out = set()
    for item in node[1]:
        f = first_chars(item) if not nullable(item) else (first_chars(once_or_more(item)) if once_or_more(item) else None)
        if f is None:
            return None
        out |= f
        if not nullable(item):
            return out
    return None


def nullable(node):
    kind = node[0]
    if kind == "alt":
        return any(nullable(n) for n in node[1])
    if kind == "seq":
        return all(nullable(n) for n in node[1])
    if kind == "lit":
        return node[1] == ""
    if kind == "class":
        return False
    if kind == "group":
        return nullable(node[1])
    return node[2] == 0 or nullable(node[1])


def re_char(c):
    # Lark turns \xHH and \uHHHH into the character and keeps "\" before anything else.
    if c.isascii() and c.isalnum():
        return c
    if " " <= c <= "~":
        return "\\" + c
    return "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)


def regex(node):
    kind = node[0]
    if kind == "alt":
        return "(?:" + "|".join(regex(n) for n in node[1]) + ")"
    if kind == "seq":
        return "".join(regex(n) for n in node[1])
    if kind == "lit":
        return "".join(re_char(c) for c in node[1])
    if kind == "class":
        body = "".join(re_char(lo) + ("" if lo == hi else "-" + re_char(hi)) for lo, hi in node[2])
        return "[" + ("^" if node[1] else "") + body + "]"
    if kind == "group":
        return "(?:" + regex(node[1]) + ")"
    return "(?:" + regex(node[1]) + ")" + QUANTIFIERS[node[2], node[3]]


def pattern(text):
    return "/" + text + "/"  # re_char has escaped every "/"


def once_or_more(node):
    """The non-empty form of a part that may be empty, when it is a repetition or option of
    something that is never empty (Lark has no empty patterns); None otherwise."""
    if node[0] == "rep" and not nullable(node[1]):
        return node[1] if node[3] == 1 else ("rep", node[1], 1, node[3])
    if node[0] == "alt" and len(node[1]) == 1 and len(node[1][0][1]) == 1:
        return once_or_more(node[1][0][1][0])
    return None


class LarkForm:
    def __init__(self, rules):
        self.rules = rules
        # rule name -> (terminal name, may be empty) for the rules that become terminals
        self.terminals = {}
        for name, body in rules.items():
            if regular(body) and (not nullable(body) or once_or_more(body)):
                self.terminals[name] = (lark_name(name).upper(), nullable(body))

    def item(self, node):
        kind = node[0]
        if regular(node):
            if not nullable(node):
                return pattern(regex(node))
            if once_or_more(node):
                return pattern(regex(once_or_more(node))) + "?"
        if kind == "ref":
            if node[1] in self.terminals:
                terminal, empty = self.terminals[node[1]]
                return terminal + ("?" if empty else "")
            return lark_name(node[1])
        if kind == "group":
            return "(" + self.alt(node[1]) + ")"
        if kind == "rep":
            return self.item(node[1]) + QUANTIFIERS[node[2], node[3]]
        if kind == "alt":
            return "(" + self.alt(node) + ")"
        if kind == "seq":
            return "(" + " ".join(self.item(i) for i in node[1]) + ")"
        raise GrammarError(f"cannot convert {node!r}")

    def alt(self, node):
        return " | ".join(" ".join(self.item(i) for i in seq[1]) or '""' for seq in node[1])

    def text(self):
        out = []
        for name, body in self.rules.items():
            if name in self.terminals:
                terminal, empty = self.terminals[name]
                out.append(f"{terminal}: {pattern(regex(once_or_more(body) if empty else body))}")
            else:
                out.append(f"{lark_name(name)}: {self.alt(body)}")
        return "\n".join(out) + "\n"


def to_lark(rules):
    return LarkForm(rules).text()


def lark_parser(rules):
    import lark
    return lark.Lark(to_lark(rules), start="root", parser="earley", lexer="dynamic", ambiguity="forest")


_parser = None


def _start_worker(rules):
    global _parser
    _parser = lark_parser(rules)


def _verdict(path):
    import lark
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    try:
        _parser.parse(text)
        return f"{path}: ok"
    except lark.exceptions.LarkError as e:
        return f"{path}: rejected: {' '.join(str(e).split())[:300]}"


def match(rules, files):
    # Earley in Python takes a while per character: the files are shared among a few processes.
    from concurrent.futures import ProcessPoolExecutor
    import os
    workers = max(1, min(4, len(files), os.cpu_count() or 1))
    with ProcessPoolExecutor(workers, initializer=_start_worker, initargs=(rules,)) as pool:
        verdicts = list(pool.map(_verdict, files))
    for v in verdicts:
        print(v)
    return 0 if all(v.endswith(": ok") for v in verdicts) else 1


# --- sampling -----------------------------------------------------------------------------
# A random derivation of the grammar's own rules steered by the kind of value each expression
# must have, so that a sampled script also runs (the interpreter evaluates as it reads, and a
# run that stops at its first failing value says nothing about the syntax after it). The
# layout rules (ws, ws-nl, nl, the tokens) are derived from the grammar as they stand; the
# structural rules are followed alternative by alternative, the choice limited to what builds
# a value of the wanted kind. Whether a sample is a sentence is for a matcher to say.

class Sampler:
    def __init__(self, rules, rng):
        self.rules = rules
        self.rng = rng
        self.nums = []      # names bound to numbers
        self.macros = []    # (name, parameter count, defaults)
        self.used = set()   # every name given so far

    # Generic derivation, for the layout and token rules.
    def derive(self, node):
        kind = node[0]
        r = self.rng
        if kind == "alt":
            return self.derive(r.choice(node[1]))
        if kind == "seq":
            return "".join(self.derive(i) for i in node[1])
        if kind == "lit":
            return node[1]
        if kind == "class":
            return self.class_char(node)
        if kind == "ref":
            return self.derive(self.rules[node[1]])
        if kind == "group":
            return self.derive(node[1])
        item, lo, hi = node[1], node[2], node[3]
        n = lo + min(int(r.expovariate(1.2)), 2 if hi is None else hi - lo)
        return "".join(self.derive(item) for _ in range(n))

    # A character of a class; for a negated class one of a few that test the lexer (quotes,
    # backslash, tab, CR, comment and statement marks, non-ASCII letters).
    def class_char(self, node):
        _, negated, ranges = node
        if not negated:
            lo, hi = self.rng.choice(ranges)
            return chr(self.rng.randint(ord(lo), ord(hi)))
        pool = "abcXYZ019 _-+*/()[],;:=|'\"#\\\t\r\u00e9\u4e2d"
        allowed = [c for c in pool if not any(lo <= c <= hi for lo, hi in ranges)]
        return self.rng.choice(allowed)

    def rule(self, name):
        return self.derive(self.rules[name])

    def ws(self):
        return self.rule("ws")

    def ws_nl(self):
        return self.rule("ws-nl")

    def nl(self):
        # The rule lets ";" end a comment ("#" [^\n]* then ";"), and so lets a statement follow
        # a comment on its line; the interpreter, like Python, reads a comment to the end of the
        # line. Such a statement is not sampled: nothing would test its syntax.
        while True:
            text = self.rule("nl")
            if "#" not in text or "\n" in text[text.rindex("#"):]:
                return text

    def ident_fresh(self):
        while True:
            name = "v_" + self.rule("ident")
            if name not in self.used:
                self.used.add(name)
                return name

    # Numbers: literals, names bound to numbers, arithmetic, parentheses, macro calls.
    def number_literal(self):
        while True:
            text = self.rule("number")
            try:
                v = float(text)
            except ValueError:
                continue
            if 1e-3 <= abs(v) <= 1e3:
                return text

    def num_atom(self, depth):
        r = self.rng
        choices = ["lit", "lit"]
        if self.nums:
            choices.append("name")
        if depth < 3:
            choices += ["paren", "call"]
            if self.macros:
                choices.append("macro")
        c = r.choice(choices)
        if c == "lit":
            return self.number_literal()
        if c == "name":
            return r.choice(self.nums)
        if c == "paren":
            return "(" + self.ws_nl() + self.num_expr(depth + 1) + self.ws_nl() + ")"
        if c == "call":
            fn = r.choice(["abs", "sin", "cos", "sqrt"])
            inner = self.num_expr(depth + 1)
            if fn == "sqrt":
                inner = "abs(" + inner + ")"
            return fn + "(" + self.ws_nl() + inner + self.ws_nl() + ")"
        name, count, defaults = r.choice(self.macros)
        given = r.randint(count - defaults, count)
        return self.call_text(name, [self.num_expr(depth + 1) for _ in range(given)])

    def num_unary(self, depth):
        if self.rng.random() < 0.15:
            return self.rng.choice("+-") + self.ws() + self.num_unary(depth)
        return self.num_atom(depth)

    def num_mul(self, depth):
        out = self.num_unary(depth)
        for _ in range(self.rng.choice([0, 0, 1, 2])):
            op = self.rng.choice("*/")
            right = self.number_literal() if op == "/" else self.num_unary(depth)
            out += self.ws() + op + self.ws() + right
        return out

    def num_expr(self, depth=0):
        out = self.num_mul(depth)
        for _ in range(self.rng.choice([0, 0, 1, 2])):
            out += self.ws() + self.rng.choice("+-") + self.ws() + self.num_mul(depth)
        return out

    def call_text(self, name, args, keywords=()):
        parts = list(args) + [k + self.ws() + "=" + self.ws() + v for k, v in keywords]
        text = name + "(" + self.ws_nl()
        for k, p in enumerate(parts):
            if k:
                text += self.ws_nl() + "," + self.ws_nl()
            text += p
        if parts and self.rng.random() < 0.2:
            text += self.ws_nl() + ","
        return text + self.ws_nl() + ")"

    def list_expr(self):
        r = self.rng
        if r.random() < 0.4:
            var = self.rule("ident")
            gap = lambda: r.choice([" ", "  ", "\t", "\n", "\r", "\r\n", " \r\n\t"])
            count = str(r.randint(0, 4))
            args = [count] if r.random() < 0.5 else ["0", count]
            element = r.choice([var, var + self.ws() + "*" + self.ws() + self.number_literal(),
                                self.num_expr(2)])
            return ("[" + self.ws_nl() + element + gap() + "for" + gap() + var + gap() + "in" + gap()
                    + "range(" + self.ws_nl() + (self.ws_nl() + "," + self.ws_nl()).join(args)
                    + self.ws_nl() + ")" + self.ws_nl() + "]")
        items = [r.choice([self.num_expr(1), self.rule("string")]) for _ in range(r.randint(0, 3))]
        text = "[" + self.ws_nl() + (self.ws_nl() + "," + self.ws_nl()).join(items)
        if items and r.random() < 0.3:
            text += self.ws_nl() + ","
        return text + self.ws_nl() + "]"

    def tuple3(self):
        sep = lambda: self.ws_nl() + "," + self.ws_nl()
        return "(" + self.ws_nl() + sep().join(self.num_expr(2) for _ in range(3)) + self.ws_nl() + ")"

    def mesh_expr(self):
        r = self.rng
        size = lambda: "abs(" + self.num_expr(2) + ")" + self.ws() + "+" + self.ws() + "0.5"
        base = r.choice([
            lambda: self.call_text("box", [size()]),
            lambda: self.call_text("box", [size(), size(), size()]),
            lambda: self.call_text("cyl", [size(), size()], [("segs", str(r.randint(3, 24)))]),
            lambda: self.call_text("sphere", [size()], [("segs", str(r.randint(8, 16)))]),
        ])()
        ops = [
            lambda: self.call_text(r.choice(["move", "translate"]), [self.num_expr(2) for _ in range(3)]),
            lambda: self.call_text(r.choice(["rot", "rotate"]), [self.num_expr(2) for _ in range(3)]),
            lambda: self.call_text("scale", [size()]),
            lambda: self.call_text("color", [r.choice(["0", "0.5", "1", ".25"]) for _ in range(3)]),
            lambda: self.call_text(r.choice(["mat", "material"]), [self.rule("string")]),
            lambda: self.call_text("align_z0", [self.num_expr(2)]),
            lambda: self.call_text("flat", []),
            lambda: self.call_text("smooth", [], [("angle", str(r.randint(10, 80)))]),
            # not united (false): the samples test the syntax, not the booleans
            lambda: self.call_text(r.choice(["array", "pattern_linear"]), [str(r.randint(1, 3)), self.tuple3(), "false"]),
        ]
        out = base
        for _ in range(r.randint(0, 3)):
            out += self.ws_nl() + "|" + self.ws() + r.choice(ops)()
        return out

    def def_stmt(self):
        r = self.rng
        name = self.ident_fresh()
        count = r.randint(0, 3)
        params = [self.ident_fresh() for _ in range(count)]
        defaults = r.randint(0, count)
        texts = []
        for k, p in enumerate(params):
            texts.append(p + (self.ws() + "=" + self.ws() + self.number_literal() if k >= count - defaults else ""))
        saved = self.nums
        self.nums = saved + params
        body = self.num_expr(1)
        self.nums = saved
        text = "def" + r.choice([" ", "\t", "  "]) + name + self.ws() + "(" + self.ws_nl()
        text += (self.ws_nl() + "," + self.ws_nl()).join(texts)
        if texts and r.random() < 0.2:
            text += self.ws_nl() + ","
        text += self.ws_nl() + ")" + self.ws() + "=" + self.ws() + body
        self.macros.append((name, count, defaults))
        return text

    def stmt(self):
        r = self.rng
        c = r.choice(["def", "num", "num", "mesh", "mesh", "list", "expr"])
        if c == "def":
            return self.def_stmt()
        if c == "expr":
            return r.choice([self.num_expr(), self.rule("string"), self.tuple3()])
        name = self.ident_fresh() if c != "mesh" or r.random() < 0.7 else "_" + self.ident_fresh()
        value = {"num": self.num_expr, "mesh": self.mesh_expr, "list": self.list_expr}[c]()
        if c == "num":
            self.nums.append(name)
        return name + self.ws() + "=" + self.ws() + value

    def script(self):
        self.nums, self.macros, self.used = [], [], set()
        stmts = [self.stmt() for _ in range(self.rng.randint(1, 6))]
        text = self.ws_nl()
        for k, s in enumerate(stmts):
            if k:
                text += self.nl()
            text += s
        return text + self.ws_nl()


def sample(rules, outdir, count, seed):
    import os
    sampler = Sampler(rules, random.Random(seed))
    os.makedirs(outdir, exist_ok=True)
    for k in range(count):
        with open(os.path.join(outdir, f"sample-{k}.pp"), "w", encoding="utf-8", newline="") as f:
            f.write(sampler.script())
    return 0


def main(args):
    try:
        if len(args) == 2 and args[0] == "lark":
            sys.stdout.write(to_lark(read_grammar(args[1])))
            return 0
        if len(args) >= 3 and args[0] == "match":
            return match(read_grammar(args[1]), args[2:])
        if len(args) == 5 and args[0] == "sample":
            return sample(read_grammar(args[1]), args[2], int(args[3]), int(args[4]))
    except GrammarError as e:
        print(f"grammar refused: {e}")
        return 2
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
