#!/usr/bin/env python3
"""Keeps the first page light: checks the built web UI (ui/dist) for what once made the start slow.

- The icon font is shipped in one format (WOFF2): every WebKitGTK we run reads it, and the other three
  (the SVG one alone 334 KB) were never used.
- The Markdown renderer and its sanitiser are not in the scripts the first page loads (the entry script
  and what it imports statically); they load when Markdown is first shown.

Usage: start_weight.py <ui/dist>    (or --self-test, which shows that each check can fail)
"""

import os
import re
import sys
import tempfile

FONT_EXTENSIONS = (".woff2", ".woff", ".ttf", ".eot", ".svg", ".otf")
# Texts that survive minification: the renderer's report address and the sanitiser's name and options.
MARKDOWN_MARKERS = ("markedjs", "DOMPurify", "ALLOWED_TAGS")
ENTRY = re.compile(r'<script[^>]*type="module"[^>]*src="/?([^"]+)"')
# A static import of another chunk: `import{a as b}from"./x.js"` or `import"./x.js"` (not `import(`).
STATIC_IMPORT = re.compile(r'\bimport\s*(?:[\w$*{}\s,]*?from\s*)?["\']\./([\w.$-]+\.js)["\']')


def first_page_scripts(dist):
    """The entry script and every chunk it imports statically, as paths below dist."""
    with open(os.path.join(dist, "index.html"), encoding="utf-8") as f:
        found = ENTRY.search(f.read())
    if not found:
        raise SystemExit("ui/dist/index.html names no module entry script")
    todo, seen = [found.group(1)], []
    while todo:
        script = todo.pop()
        if script in seen:
            continue
        seen.append(script)
        with open(os.path.join(dist, script), encoding="utf-8") as f:
            text = f.read()
        folder = os.path.dirname(script)
        todo.extend(os.path.join(folder, name) for name in STATIC_IMPORT.findall(text))
    return seen


def problems(dist):
    out = []
    fonts = sorted(
        name
        for name in os.listdir(os.path.join(dist, "assets"))
        if name.startswith("primeicons") and name.endswith(FONT_EXTENSIONS)
    )
    if len(fonts) != 1 or not fonts[0].endswith(".woff2"):
        out.append(f"the icon font should be shipped once, as WOFF2; found {fonts}")
    for script in first_page_scripts(dist):
        with open(os.path.join(dist, script), encoding="utf-8") as f:
            text = f.read()
        markers = [m for m in MARKDOWN_MARKERS if m in text]
        if markers:
            out.append(f"{script} is loaded by the first page and holds the Markdown library ({', '.join(markers)})")
    return out


def self_test():
    def dist_with(files):
        root = tempfile.mkdtemp(prefix="start-weight-")
        os.makedirs(os.path.join(root, "assets"))
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    page = '<script type="module" crossorigin src="/assets/index-a.js"></script>'
    cases = [
        ("light", {"index.html": page, "assets/index-a.js": 'import("./markdown-b.js")',
                   "assets/markdown-b.js": "markedjs", "assets/primeicons-c.woff2": ""}, 0),
        ("four font formats", {"index.html": page, "assets/index-a.js": "",
                               **{f"assets/primeicons-c{e}": "" for e in (".woff2", ".woff", ".ttf", ".svg")}}, 1),
        ("sanitiser in the entry", {"index.html": page, "assets/index-a.js": "DOMPurify",
                                    "assets/primeicons-c.woff2": ""}, 1),
        ("renderer imported statically", {"index.html": page, "assets/index-a.js": 'import{m as x}from"./md-b.js";',
                                          "assets/md-b.js": "markedjs", "assets/primeicons-c.woff2": ""}, 1),
    ]
    failed = False
    for name, files, want in cases:
        got = problems(dist_with(files))
        if len(got) != want:
            print(f"self-test {name!r}: expected {want} problem(s), got {got}")
            failed = True
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = problems(argv[1])
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
