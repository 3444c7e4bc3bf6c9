#!/usr/bin/env python3
"""Finds the C++ functions longer than a limit (80 lines unless told).

usage: function_length.py [--max N] PATH...

Each PATH is a .cc or .h file or a folder whose .cc and .h files are read,
its subfolders' too. A function's length is its body's,
from the line of its opening brace to that of its closing one. Lambdas and
local classes are part of the function they are written in; a member
function defined in a class body is a function of its own, and so is the
body of a TEST() macro or a lambda outside any function. Exit code 1 when
one is too long, each named by the first line of its declaration.
"""

import os
import re
import sys

_PUNCT = [
    "...", "<<=", ">>=", "->*", "::", "->", "++", "--", "<<", "==", "!=",
    "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
    ".*", "##"
]
_RAW_PREFIXES = ("R", "u8R", "uR", "UR", "LR")
_STRING_PREFIXES = ("u8", "u", "U", "L")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.']|)*")
_AFTER_FUNCTION_HEAD = {
    "const", "volatile", "noexcept", "override", "final", "mutable", "&",
    "&&", "try", "constexpr"
}
_TEST_MACROS = {
    "TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "FRIEND_TEST"
}


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return f"{self.text}@{self.line}"


def _skip_quoted(src, i, quote):
    """Index just past the literal whose opening quote is at i."""
    i += 1
    while i < len(src) and src[i] != quote:
        if src[i] == "\\":
            i += 1
        elif src[i] == "\n":
            break  # unterminated: stop at the line's end
        i += 1
    return i + 1


def tokenize(src):
    """The tokens of a C++ text, without comments and preprocessor lines;
    string and character literals become one token each."""
    tokens = []
    i, line, n = 0, 1, len(src)
    at_line_start = True
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and src.startswith("\n", i + 1):
            i += 2
            line += 1
            continue
        if c == "#" and at_line_start:
            # A directive runs to the end of its line, continuations included;
            # a comment opened on it may run on past that.
            while i < n and src[i] != "\n":
                if src[i] == "\\" and src.startswith("\n", i + 1):
                    line += 1
                    i += 2
                elif src.startswith("/*", i):
                    end = src.find("*/", i + 2)
                    end = n if end < 0 else end + 2
                    line += src.count("\n", i, end)
                    i = end
                elif src.startswith("//", i):
                    while i < n and src[i] != "\n":
                        i += 1
                else:
                    i += 1
            continue
        at_line_start = False
        if src.startswith("//", i):
            while i < n and src[i] != "\n":
                if src[i] == "\\" and src.startswith("\n", i + 1):
                    line += 1
                    i += 1
                i += 1
            continue
        if src.startswith("/*", i):
            end = src.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += src.count("\n", i, end)
            i = end
            continue
        m = _IDENT.match(src, i)
        if m:
            word = m.group()
            j = m.end()
            if word in _RAW_PREFIXES and src.startswith('"', j):
                open_paren = src.find("(", j + 1)
                delim = src[j + 1:open_paren]
                close = src.find(")" + delim + '"', open_paren + 1)
                end = n if open_paren < 0 or close < 0 else close + len(delim) + 2
                tokens.append(Token("string", src[i:end], line))
                line += src.count("\n", i, end)
                i = end
                continue
            if word in _STRING_PREFIXES and j < n and src[j] in "\"'":
                end = _skip_quoted(src, j, src[j])
                tokens.append(Token("string", src[i:end], line))
                i = end
                continue
            tokens.append(Token("ident", word, line))
            i = j
            continue
        m = _NUMBER.match(src, i)
        if m:
            tokens.append(Token("number", m.group(), line))
            i = m.end()
            continue
        if c in "\"'":
            end = _skip_quoted(src, i, c)
            tokens.append(Token("string", src[i:end], line))
            i = end
            continue
        for p in _PUNCT:
            if src.startswith(p, i):
                tokens.append(Token("punct", p, line))
                i += len(p)
                break
        else:
            tokens.append(Token("punct", c, line))
            i += 1
    return tokens


class Function:
    """A function's name, the first line of its declaration and the lines of
    its body's braces. Its length is its body's: brace to brace."""
    __slots__ = ("name", "first", "open", "last")

    def __init__(self, name, first, open_line, last):
        self.name, self.first, self.open, self.last = name, first, open_line, last

    @property
    def length(self):
        return self.last - self.open + 1


def _matching(tokens, i):
    """Index of the bracket closing the one at i (or the last token)."""
    opening = tokens[i].text
    closing = {"{": "}", "(": ")", "[": "]"}[opening]
    depth = 0
    for j in range(i, len(tokens)):
        t = tokens[j].text
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def _strip_template_heads(stmt):
    """The statement without its leading `template <...>` parts."""
    while len(stmt) > 1 and stmt[0].text == "template" and stmt[1].text == "<":
        depth, k = 0, 1
        while k < len(stmt):
            t = stmt[k].text
            depth += {"<": 1, ">": -1, ">>": -2}.get(t, 0)
            if t in ("(", "[", "{"):
                k = _matching(stmt, k)
            k += 1
            if depth <= 0:
                break
        stmt = stmt[k:]
    return stmt


def _top_level(stmt):
    """The statement's tokens outside brackets of any kind; each bracketed
    group shows as its opening and closing token."""
    out, depth = [], 0
    for t in stmt:
        if t.text in ("(", "[", "{"):
            if depth == 0:
                out.append(t)
            depth += 1
        elif t.text in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                out.append(t)
        elif depth == 0:
            out.append(t)
    return out


def _function_name(stmt):
    top = _top_level(stmt)
    texts = [t.text for t in top]
    for k, t in enumerate(texts):
        if t == "=" and k + 1 < len(texts) and texts[k + 1] == "[" and k > 0:
            return texts[k - 1]  # a lambda kept in a variable
        if t != "(" or k == 0:
            continue
        name = texts[k - 1]
        if name in _TEST_MACROS:
            start = stmt.index(top[k])
            inner = stmt[start + 1:_matching(stmt, start)]
            return name + "(" + " ".join(x.text for x in inner).replace(" ,", ",") + ")"
        if name == "operator":
            return "operator()"
        if k > 1 and texts[k - 2] == "operator":
            return "operator" + (" " if _IDENT.fullmatch(name) else "") + name
        j = k - 1
        if j > 0 and texts[j - 1] == "~":
            j -= 1
        while j >= 2 and texts[j - 1] == "::":
            j -= 2
        return "".join(texts[j:k])
    return "?"


class Scanner:
    """Walks the tokens of one file, scope by scope, and keeps every function
    with the lines it spans."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.functions = []

    def scan(self):
        i = 0
        while i < len(self.tokens):
            i = self._scope(i, "namespace") + 1
        return self.functions

    def _scope(self, i, kind):
        """Scans a namespace or class body from i to its closing brace;
        returns the index of that brace (or the end)."""
        tokens = self.tokens
        stmt = []
        while i < len(tokens):
            t = tokens[i]
            if t.text == "}":
                return i
            if t.text == ";":
                stmt = []
            elif t.text == ":" and kind == "class" and len(stmt) == 1 and stmt[0].text in (
                    "public", "private", "protected"):
                stmt = []
            elif t.text in ("(", "["):
                end = _matching(tokens, i)
                self._lambdas_in(i, end)
                stmt.extend(tokens[i:end + 1])
                i = end
            elif t.text == "{":
                i, stmt = self._open_brace(i, stmt)
            else:
                stmt.append(t)
            i += 1
        return i

    def _open_brace(self, i, stmt):
        """Handles the `{` at i, which follows the statement begun so far.
        Returns the index of its closing brace and what the statement is
        after it."""
        tokens = self.tokens
        head = _strip_template_heads(stmt)
        if len(head) >= 2 and head[0].text == "extern" and head[1].kind == "string":
            head = head[2:]
        if head and head[0].text == "inline":
            head = head[1:]
        if not head or head[0].text == "namespace":
            return self._scope(i + 1, "namespace"), []
        top = _top_level(head)
        texts = [t.text for t in top]
        if "(" not in texts and any(k in texts for k in ("class", "struct", "union", "enum")):
            end = self._scope(i + 1, "class")
            return end, stmt + [tokens[i], tokens[min(end, len(tokens) - 1)]]
        eq = self._assignment(texts)
        if eq is not None:
            if eq + 1 < len(texts) and texts[eq + 1] == "[":
                return self._function(stmt, i), []
            end = self._initializer(i)
            return end, stmt + tokens[i:end + 1]
        if "(" in texts and (texts[-1] in (")", "}") or texts[-1] in _AFTER_FUNCTION_HEAD or
                             self._trailing_return(texts)):
            return self._function(stmt, i), []
        # A brace initializer: `int x{0}`, `Foo f{...}`, and a member's in a
        # constructor's initializer list, whose body follows its `}`.
        end = self._initializer(i)
        return end, stmt + tokens[i:end + 1]

    @staticmethod
    def _trailing_return(texts):
        last_paren = len(texts) - 1 - texts[::-1].index(")")
        return "->" in texts[last_paren:]

    @staticmethod
    def _assignment(texts):
        for k, t in enumerate(texts):
            if t == "=" and not (k > 0 and texts[k - 1] == "operator"):
                return k
        return None

    def _function(self, stmt, i):
        end = _matching(self.tokens, i)
        first = stmt[0].line if stmt else self.tokens[i].line
        self.functions.append(
            Function(_function_name(stmt), first, self.tokens[i].line, self.tokens[end].line))
        return end

    def _initializer(self, i):
        """Skips the braced initializer at i, keeping the lambdas in it;
        returns the index of its closing brace."""
        end = _matching(self.tokens, i)
        self._lambdas_in(i, end)
        return end

    def _lambdas_in(self, i, end):
        """Keeps each lambda written between i and end outside a function: a
        function of its own."""
        tokens = self.tokens
        k = i + 1
        while k < end:
            if tokens[k].text == "[" and self._lambda_introducer(k):
                body = self._lambda_body(_matching(tokens, k) + 1, end)
                if body is not None:
                    last = _matching(tokens, body)
                    self.functions.append(
                        Function("lambda", tokens[k].line, tokens[body].line, tokens[last].line))
                    k = last
            k += 1

    def _lambda_introducer(self, k):
        prev = self.tokens[k - 1].text if k > 0 else "("
        return prev in ("(", ",", "{", "=", "return", "?", ":", "&&", "||", "!")

    def _lambda_body(self, k, end):
        """Index of the `{` of a lambda whose introducer ends before k."""
        tokens = self.tokens
        while k < end:
            t = tokens[k].text
            if t == "{":
                return k
            if t in ("(", "["):
                k = _matching(tokens, k)
            elif t in (";", ",", ")", "}"):
                return None
            k += 1
        return None


def functions_of(src):
    return Scanner(tokenize(src)).scan()


def _files(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, subfolders, names in os.walk(path):
                subfolders.sort()
                for name in sorted(names):
                    if name.endswith((".cc", ".h")):
                        yield os.path.join(folder, name)
        else:
            yield path


def main(argv):
    limit = 80
    args = argv[1:]
    if len(args) >= 2 and args[0] == "--max":
        limit = int(args[1])
        args = args[2:]
    if not args:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    long_ones, count = [], 0
    for path in _files(args):
        with open(path, encoding="utf-8", errors="replace") as f:
            found = functions_of(f.read())
        count += len(found)
        long_ones += [(path, fn) for fn in found if fn.length > limit]
    for path, fn in long_ones:
        print(f"{path}:{fn.first}: {fn.name} is {fn.length} lines (at most {limit})")
    if long_ones:
        print(f"function length: {len(long_ones)} of {count} functions longer than {limit} lines")
        return 1
    print(f"function length: {count} functions, none longer than {limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
