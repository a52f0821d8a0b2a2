#!/usr/bin/python3
"""The include graph of src/ by folder: which folder includes which, the
includes that run up the floors (a lower folder including a higher one),
and the circles (folders that include each other, directly or round
about). Exits 1 when a circle or an upward include is found.

Floors, lowest first: base; forms and mail; incoming; requests, servers,
replies and gateway; shell.

Usage: scripts/include-floors.py [SOURCE_DIR]"""
import os
import re
import sys

FLOORS = {"base": 0, "forms": 1, "mail": 1, "incoming": 2, "requests": 3, "servers": 3, "replies": 3,
          "gateway": 3, "shell": 4}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def edges(src):
    """(from folder, to folder) -> the files of `from` that include `to`."""
    found = {}
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            with open(os.path.join(path, name), encoding="latin-1") as f:
                for target, _ in INCLUDE.findall(f.read()):
                    if target != folder and target in FLOORS:
                        found.setdefault((folder, target), set()).add(f"{folder}/{name}")
    return found


def circles(graph):
    """The strongly connected groups of more than one folder (Tarjan)."""
    index, low, stack, on, groups, counter = {}, {}, [], set(), [], [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return groups


def main():
    src = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "src")
    found = edges(src)
    graph = {}
    for (a, b) in found:
        graph.setdefault(a, set()).add(b)
    upward = {(a, b): files for (a, b), files in found.items() if FLOORS[b] > FLOORS[a]}
    print("includes by folder:")
    for a in sorted(graph):
        print(f"  {a} -> {', '.join(sorted(graph[a]))}")
    print(f"upward includes: {len(upward)}")
    for (a, b), files in sorted(upward.items()):
        print(f"  {a} -> {b}: {', '.join(sorted(files))}")
    groups = circles(graph)
    print(f"circles: {len(groups)}")
    for group in groups:
        print("  " + " <-> ".join(group))
    return 1 if groups or upward else 0


if __name__ == "__main__":
    sys.exit(main())
