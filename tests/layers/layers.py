#!/usr/bin/env python3
"""Checks that the code's layers point one way.

Native (src/): every `#include "folder/..."` may reach its own folder or a layer below it. The ranks,
bottom to top: platform < base < shell < session < areas < app (the composition root). An area is any
other folder of src/; areas do not include each other, save the arrows in AREA_ARROWS.

UI (ui/): the files at its top (main.ts, the page's entry, and areas.ts, the list of areas) are the
composition root; `app/` is the frame; every other top folder is an area. The root imports any folder and
no folder imports the root. An area imports the frame and itself; the frame imports no area. What areas
share lives in the frame, and where one area shows something inside another's view, the frame's
registration points carry it (app/frame/viewSlots.ts and the other hooks of app/area.ts). UI_DEBTS lists known cross-area imports; it
is empty, and a listed one that is gone fails the check too, so an entry cannot stay once mended.

Inside an area whose files AREA_ORDERS lists, an include also points down or sideways within the area:
its files stand in sub-layers, bottom first, and a file includes only files of its own sub-layer or one
below. A file of such an area that no sub-layer names is an error too, so that each new file takes its
place.

Tests (tests/ and the UI's *.test.ts files) may use any layer: they are not checked.

Usage: layers.py [source root]   (exits 1 and names every wrong arrow)
       layers.py --self-test       (the checker against small trees with known arrows)
"""

import pathlib
import re
import sys
import tempfile

RANKS = {"platform": 0, "base": 1, "shell": 2, "session": 3, "app": 5}
AREA_RANK = 4

# Area-to-area arrows that the design has: each names what it uses and why.
AREA_ARROWS = {
    # SFTP sessions run over the SSH area's connections.
    ("sftp", "ssh"),
    # The device agent's jobs run on the project's own SSH, SFTP, database and Redis clients.
    ("agent", "ssh"),
    ("agent", "sftp"),
    ("agent", "db"),
    ("agent", "redisdb"),
}

# The sub-layers of an area's files, bottom first, by file name without its suffix.
AREA_ORDERS = {
    "sync": [
        # The state, the index and its ignore rules, the service's records and requests, the watcher and
        # the small tools of a transfer (a synced file's content read through held folders among them):
        # nothing here knows a pass.
        {"state", "index", "ignore_rules", "node_change", "blocks", "stop_link", "stream_digest", "watcher",
         "local_source"},
        # What the passes share: the scanner's pending changes, the status events, the index's marks,
        # the puller's places and waiting changes, the versions fetched ahead, the guard of the folders'
        # identity.
        {"pending_change", "status_events", "index_state", "pull_places", "pull_retries", "fetch_ahead",
         "root_guard"},
        # Writing one side: the committer sends pending changes, the assembly puts a version in place.
        {"committer", "assembly"},
        # The two halves of a pass: the scanner hands its changes to the committer, the puller applies the
        # feed through the assembly.
        {"scanner", "puller"},
        # The engine task runs both halves.
        {"engine"},
        # The commands of the sync page.
        {"commands", "download_commands"},
    ],
}

# The UI folders that hold no code of the page.
UI_SKIP = {"node_modules", "dist", "public", "scripts"}

# Known debts: imports from one UI area into another, as (importing file, imported file). None remain;
# never add one: move the shared piece into the frame or give the frame a registration point instead.
UI_DEBTS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(
    r"""(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)['"]([^'"]+)['"]""", re.M)


def native_errors(root):
    src = root / "src"
    errors = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".hpp", ".c"} or not path.is_file():
            continue
        rel = path.relative_to(src)
        if len(rel.parts) < 2:
            continue
        own = rel.parts[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if "/" not in target:
                continue  # a header beside the file (generated or local)
            other = target.split("/", 1)[0]
            if other == own:
                errors += order_errors(rel, target)
                continue
            own_rank = RANKS.get(own, AREA_RANK)
            other_rank = RANKS.get(other, AREA_RANK)
            if other_rank > own_rank:
                errors.append(f"src/{rel}: includes \"{target}\" from a layer above its own ({own} → {other})")
            elif own_rank == other_rank == AREA_RANK and (own, other) not in AREA_ARROWS:
                errors.append(f"src/{rel}: includes \"{target}\" from another area ({own} → {other})")
    return errors + unplaced_errors(root)


def sub_layer(area, name):
    """The position of a file of the area among its sub-layers, or None when no sub-layer names it."""
    stem = pathlib.PurePath(name).stem
    for rank, files in enumerate(AREA_ORDERS[area]):
        if stem in files:
            return rank
    return None


def order_errors(rel, target):
    """The wrong arrow, if any, of an include that stays in its area (`rel` below src/)."""
    area = rel.parts[0]
    if area not in AREA_ORDERS or len(rel.parts) != 2:
        return []
    own = sub_layer(area, rel.name)
    if own is None:
        return []  # told once per file, by unplaced_errors
    other = sub_layer(area, target.split("/", 1)[1])
    if other is not None and other > own:
        return [f"src/{rel}: includes \"{target}\" from a sub-layer of {area} above its own"]
    return []


def unplaced_errors(root):
    errors = []
    for area in sorted(AREA_ORDERS):
        for path in sorted((root / "src" / area).glob("*")):
            if path.suffix in {".h", ".cpp"} and sub_layer(area, path.name) is None:
                errors.append(f"src/{area}/{path.name}: no sub-layer of {area} names it (AREA_ORDERS)")
    return errors


def resolve_ui(ui, path, spec):
    """The imported file relative to ui/, or None for a package."""
    if not spec.startswith("."):
        return None
    target = (path.parent / spec).resolve()
    try:
        rel = target.relative_to(ui.resolve())
    except ValueError:
        return None
    for candidate in (rel, rel.with_name(rel.name + ".ts"), rel / "index.ts"):
        if (ui / candidate).is_file():
            return candidate.as_posix()
    return rel.as_posix()


def ui_arrows(root):
    """Every import from one top folder of ui/ into another or into a file at ui/'s top (the composition
    root, whose `to` is None): (importing file, imported file, from, to)."""
    ui = root / "ui"
    folders = {p.name for p in ui.iterdir() if p.is_dir() and p.name not in UI_SKIP}
    arrows = []
    for path in sorted(p for folder in folders for p in (ui / folder).rglob("*")):
        if path.suffix not in {".ts", ".vue"} or not path.is_file() or path.name.endswith(".test.ts"):
            continue
        rel = path.relative_to(ui)
        for spec in IMPORT.findall(path.read_text(errors="replace")):
            target = resolve_ui(ui, path, spec)
            if target is None:
                continue
            own, other = rel.parts[0], target.split("/", 1)[0]
            if "/" not in target and pathlib.PurePath(target).suffix in {".ts", ".vue"}:
                arrows.append((rel.as_posix(), target, own, None))
            elif other != own and other in folders:
                arrows.append((rel.as_posix(), target, own, other))
    return arrows


def ui_errors(root):
    errors = []
    seen = set()
    for source, target, own, other in ui_arrows(root):
        if other is None:
            errors.append(f"ui/{source}: imports ui/{target} of the composition root, which no folder imports")
            continue
        if other == "app":
            continue  # every area may use the frame
        seen.add((source, target))
        if own == "app" and (source, target) not in UI_DEBTS:
            errors.append(f"ui/{source}: the frame imports the area file ui/{target} (only the composition root does)")
            continue
        if own != "app" and (source, target) not in UI_DEBTS:
            errors.append(f"ui/{source}: imports ui/{target} from another area ({own} → {other})")
    for source, target in sorted(set(UI_DEBTS) - seen):
        errors.append(f"ui/{source}: the listed import of ui/{target} is gone; delete it from UI_DEBTS")
    return errors


# Small trees for the self-test: (file, text, whether the file holds a wrong arrow).
SELF_TEST_FILES = [
    ("src/base/command.h", '#include "platform/text.h"\n#include "base/app.h"\n', False),
    ("src/base/bad.h", '#include "shell/app.h"\n', True),
    ("src/shell/window.cpp", '#include "base/app.h"\n', False),
    ("src/shell/bad.cpp", '#include "session/state.h"\n', True),
    ("src/session/state.h", '#include "base/json.h"\n', False),
    ("src/session/bad.h", '#include "sync/engine.h"\n', True),
    ("src/clipsync/send.cpp", '#include "session/client.h"\n#include "clipsync/send.h"\n', False),
    ("src/clipsync/bad.cpp", '#include "sync/hashing.h"\n', True),
    ("src/sftp/session.h", '#include "ssh/connection.h"\n', False),
    ("src/ssh/bad.h", '#include "sftp/session.h"\n', True),
    ("src/db/bad.h", '#include "app/setup.h"\n', True),
    # Within sync: the scanner calls the committer and the engine calls the puller, never the other way.
    ("src/sync/scanner.cpp", '#include "sync/committer.h"\n#include "sync/pending_change.h"\n', False),
    ("src/sync/committer.h", '#include "sync/scanner.h"\n', True),
    ("src/sync/engine.cpp", '#include "sync/puller.h"\n#include "sync/scanner.h"\n', False),
    ("src/sync/puller.cpp", '#include "sync/engine.h"\n', True),
    ("src/sync/stray.cpp", '#include "sync/state.h"\n', True),
    ("src/app/main.cpp", '#include "sync/state.h"\n#include "shell/web_app.h"\n', False),
    ("ui/areas.ts", "import { registerArea } from './app/area'\nimport { syncArea } from './sync/area'\n", False),
    ("ui/main.ts", "import './areas'\nimport { router } from './app/router'\n", False),
    ("ui/app/area.ts", "export const registerArea = 1\n", False),
    ("ui/app/router.ts", "import '../areas'\n", True),
    ("ui/app/router.test.ts", "import '../areas'\nimport { router } from './router'\n", False),
    ("ui/app/areas.ts", "import { syncArea } from '../sync/area'\n", True),
    ("ui/storage/entry.ts", "const { router } = await import('../main')\n", True),
    ("ui/app/bad.ts", "import { x } from '../sync/syncStore'\n", True),
    ("ui/sync/area.ts", "import { registerArea } from '../app/area'\nimport { y } from './syncStore'\n", False),
    ("ui/sync/syncStore.ts", "export const x = 1\n", False),
    ("ui/sync/bad.ts", "const m = await import('../storage/files')\n", True),
    ("ui/sync/area.test.ts", "import { z } from '../storage/files'\n", False),
    ("ui/storage/files.ts", "export const z = 1\n", False),
]


def self_test():
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, text, _ in SELF_TEST_FILES:
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        global UI_DEBTS
        kept, UI_DEBTS = UI_DEBTS, set()
        try:
            errors = native_errors(root) + ui_errors(root)
        finally:
            UI_DEBTS = kept
    flagged = {e.split(":", 1)[0] for e in errors}
    wrong = {name for name, _, bad in SELF_TEST_FILES if bad}
    if flagged != wrong:
        print("self-test: flagged", sorted(flagged), "but the wrong files are", sorted(wrong))
        return 1
    print(f"self-test: the {len(wrong)} wrong arrows are found and nothing else")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    errors = native_errors(root) + ui_errors(root)
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} arrow(s) against the layers")
        return 1
    print("layers: every include and import points down or stays in its area")
    return 0


if __name__ == "__main__":
    sys.exit(main())
