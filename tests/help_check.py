#!/usr/bin/python3
"""Checks the help folder against the program: every help context named in
the resource script, the code and the tips has a page (and anchor) in the
help table; every page and link resolves, and every page is in the
contents; no page is empty, none loads anything from outside; the texts a
page quotes from the program (marked class="shown") are the program's own;
the README's pointers into the help (help/PAGE.html#ANCHOR) resolve.

Usage: help_check.py SOURCE_DIR"""
import glob
import os
import re
import sys
from html.parser import HTMLParser

root = sys.argv[1]
problems = []


def read(path):
    with open(os.path.join(root, path), encoding="latin-1") as f:
        return f.read()


class Page(HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.ids, self.links, self.text, self.scripts = set(), [], "", 0
        self.shown, self._quoting = [], None  # texts quoted from the program
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        for key in ("href", "src"):
            if key in a:
                self.links.append(a[key])
        if tag == "script":
            self.scripts += 1
        if "shown" in (a.get("class") or "").split():
            self._quoting = ""

    def handle_endtag(self, tag):
        if self._quoting is not None:
            self.shown.append(" ".join(self._quoting.split()))
            self._quoting = None

    def handle_data(self, data):
        self.text += data
        if self._quoting is not None:
            self._quoting += data


table = {int(c): (p, a) for c, p, a in
         re.findall(r'QUILLO_HELP\((\d+), "([^"]*)", "([^"]*)"\)', read("src/base/help_topics.inc"))}

used = {}
for m in re.finditer(r"(?m)(?:, 0, (\d+)\s*$|DIALOGEX\s+\d+,\s*\d+,\s*\d+,\s*\d+,\s*(\d+)\s*$)", read("resources/Quillo.rc")):
    used[int(m.group(1) or m.group(2))] = "resources/Quillo.rc"
for line in read("data/tips.dat").splitlines():
    if "," in line:
        used[int(line.split(",", 1)[0])] = "data/tips.dat"
for value in re.findall(r"=\s*(\d+),", read("src/base/help.h")):
    used[int(value)] = "src/base/help.h"
for path in glob.glob(os.path.join(root, "src", "**", "*.cpp"), recursive=True):
    text = read(path)
    for m in re.finditer(r"(?:HelpContext|MessageDlg|ReportErrorDlg|CheckRequiredField)\([^;]*?,?\s*(\d+)\)", text):
        used[int(m.group(1))] = os.path.relpath(path, root)

pages = {}
for path in glob.glob(os.path.join(root, "help", "*.html")):
    pages[os.path.basename(path)] = Page(read(path))

for context, where in sorted(used.items()):
    if context not in table:
        problems.append(f"help context {context} ({where}) has no page")
for context, (page, anchor) in sorted(table.items()):
    if page not in pages:
        problems.append(f"help context {context}: no page {page}")
    elif anchor and anchor not in pages[page].ids:
        problems.append(f"help context {context}: no anchor #{anchor} on {page}")
for name, page in sorted(pages.items()):
    if len(page.text.split()) < 40:
        problems.append(f"{name} is almost empty")
    if page.scripts:
        problems.append(f"{name} holds a script")
    for link in page.links:
        if re.match(r"^[a-z]+:", link) or link.startswith("//"):
            problems.append(f"{name} links outside the help: {link}")
            continue
        target, _, anchor = link.partition("#")
        target = target or name
        if not os.path.exists(os.path.join(root, "help", target)):
            problems.append(f"{name} links to a missing {target}")
        elif anchor and target.endswith(".html") and anchor not in pages[target].ids:
            problems.append(f"{name} links to a missing #{anchor} on {target}")

# Every page but the contents is linked from the contents.
for name in sorted(pages):
    if name != "index.html" and name not in {l.partition("#")[0] for l in pages["index.html"].links}:
        problems.append(f"{name} is not linked from index.html")

# The program's own texts that a page quotes (class "shown") are texts the
# program or its gateway has: a changed message leaves no stale help behind.
sources = "\n".join(read(path).replace('\\"', '"') for path in
                  glob.glob(os.path.join(root, "src", "**", "*.*"), recursive=True) +
                  glob.glob(os.path.join(root, "resources", "*.*"))
                  if path.endswith((".cpp", ".h", ".inc", ".rc")))
for name, page in sorted(pages.items()):
    for text in page.shown:
        if text not in sources:
            problems.append(f"{name} quotes a text the program does not have: {text!r}")

# The README's pointers into the help folder: help/PAGE.html or help/PAGE.html#ANCHOR.
for page_name, anchor in re.findall(r"help/([\w.-]+\.html)(?:#([\w-]+))?", read("README.md")):
    if page_name not in pages:
        problems.append(f"README.md names a missing help/{page_name}")
    elif anchor and anchor not in pages[page_name].ids:
        problems.append(f"README.md names a missing #{anchor} on {page_name}")

for p in problems:
    print(p)
print(f"{len(used)} help contexts in use, {len(table)} in the table, {len(pages)} pages: "
      + ("all resolve" if not problems else f"{len(problems)} problems"))
sys.exit(1 if problems else 0)
