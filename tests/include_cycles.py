#!/usr/bin/env python3
"""Finds the circles in the include graph of one folder's headers.

usage: include_cycles.py SOURCE_DIR FOLDER

Reads the .cc and .h files of SOURCE_DIR/FOLDER. A header depends on each
header of the folder it includes (`#include "FOLDER/x.h"`), and on the one
that defines a class it names without including it (`struct X;`, or
`struct X* x` in a member): such a declaration stands in for the include
it avoids. Exit code 1 when a header depends on itself, directly or through
other headers; each circle is named with the lines that close it.
"""

import os
import re
import sys

_COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
_STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
_KEY = r"(?:class|struct|union)"
_DEFINITION = re.compile(r"\b(?:" + _KEY + r"|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?"
                         r"([A-Za-z_]\w*)(?:\s+final)?\s*[:{]")
_NAMED = re.compile(r"\b" + _KEY + r"\s+([A-Za-z_]\w*)\s*(?=[;*&])")


def _code(text):
    """The text without comments and string literals, lines kept."""
    text = _COMMENT.sub(lambda m: "\n" * m.group().count("\n"), text)
    return "\n".join(_STRING.sub('""', line) for line in text.split("\n"))


def read_graph(source_dir, folder):
    """The folder's files, each with what it depends on: a list of (header,
    line, why) in the order they appear."""
    base = os.path.join(source_dir, folder)
    texts = {}
    for name in sorted(os.listdir(base)):
        if name.endswith((".cc", ".h")):
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                texts[f"{folder}/{name}"] = f.read()
    include = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"(' + re.escape(folder) + r'/[^"]+\.h)"', re.M)
    defined_in = {}
    for path, text in texts.items():
        if path.endswith(".h"):
            for m in _DEFINITION.finditer(_code(text)):
                defined_in.setdefault(m.group(1), path)
    graph = {}
    for path, text in texts.items():
        edges = []
        for m in include.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            edges.append((m.group(1), line, f'#include "{m.group(1)}"'))
        if path.endswith(".h"):
            code = _code(text)
            for m in _NAMED.finditer(code):
                target = defined_in.get(m.group(1))
                if target and target != path:
                    line = code.count("\n", 0, m.start()) + 1
                    edges.append((target, line, f"names {m.group().strip()}, defined in {target}"))
        graph[path] = edges
    return graph


def _components(graph):
    """Tarjan's strongly connected components of the header graph."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w, _, _ in graph.get(v, []):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def _shortest_circle(graph, start, members):
    """The shortest way from `start` back to itself inside `members`, as a
    list of (from, to, line, why) steps."""
    came = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w, line, why in graph.get(v, []):
            if w not in members:
                continue
            if w == start:
                steps = [(v, w, line, why)]
                while came[v] is not None:
                    steps.append(came[v])
                    v = came[v][0]
                return steps[::-1]
            if w not in came:
                came[w] = (v, w, line, why)
                queue.append(w)
    return []


def circles(graph):
    """Each circle of headers: the shortest one through the first header of
    each strongly connected component, and the component's headers."""
    found = []
    for comp in _components(graph):
        members = set(comp)
        if len(comp) == 1 and not any(w == comp[0] for w, _, _ in graph.get(comp[0], [])):
            continue
        found.append((_shortest_circle(graph, comp[0], members), comp))
    return found


def main(argv):
    if len(argv) != 3:
        print("usage: include_cycles.py SOURCE_DIR FOLDER", file=sys.stderr)
        return 2
    source_dir, folder = argv[1], argv[2].strip("/")
    graph = read_graph(source_dir, folder)
    found = circles(graph)
    for steps, comp in found:
        print("include circle: " + " -> ".join([s[0] for s in steps] + [steps[0][0]]))
        for v, w, line, why in steps:
            print(f"  {v}:{line}: {why}")
        if len(comp) > len(steps):
            print("  in one knot with: " + ", ".join(c for c in comp if c not in {s[0] for s in steps}))
    if found:
        return 1
    headers = sum(1 for p in graph if p.endswith(".h"))
    print(f"include graph of {folder}/: {len(graph)} files, {headers} headers, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
