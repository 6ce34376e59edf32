#!/usr/bin/env python3
"""Fails when an include of the product sources runs up the layers.

Layers, highest first; a folder may include its own folder and any folder on a lower level:

  6  app
  5  bridge
  4  engine, net, cloud, analysis, voice
  3  media      what decodes, encodes and reads audio files, below all that uses it
  2  storage
  1  core, platform

Folders on the same level stay apart: the app hands each part what it needs from a peer.
Two folders are closed:
  core -> core only         the pure-logic core sees nothing else of ours (the standard
                            library and nlohmann JSON are not our folders)
  platform -> platform only

Checked: every `#include "..."` in the product folders above. tests/, bench/ and console/
are not checked: tests and benchmarks may include anything below them.

An include is resolved against the including file's folder, then the tree's root, then the
extra include folders the build hands the app (net/, cloud/); generated headers are named
below. Usage: check-includes.py [root]; prints "file:line: includes <path> (folder X may not
include folder Y)" for each include that runs up and exits 1 if there is any.
"""
import os
import re
import sys

LEVELS = {
    "app": 6,
    "bridge": 5,
    "engine": 4, "net": 4, "cloud": 4, "analysis": 4, "voice": 4,
    "media": 3,
    "storage": 2,
    "core": 1, "platform": 1,
}
# Folders that may include only themselves.
CLOSED = {"core", "platform"}
# Headers the build generates, by the folder that owns them.
GENERATED = {"corvantix_bridge_generated.h": "bridge"}
# Extra include folders some targets add, searched after the file's own folder and the root.
EXTRA_INCLUDE_DIRS = ["net", "cloud"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".mm")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed(source: str, target: str, target_path: str) -> bool:
    if source == target:
        return True
    if source in CLOSED:
        return False
    return LEVELS[target] < LEVELS[source]


def top_folder(root: str, path: str):
    rel = os.path.relpath(path, root)
    if rel.startswith(".."):
        return None
    return rel.split(os.sep, 1)[0]


def resolve(root: str, including: str, name: str):
    for base in [os.path.dirname(including), root] + [os.path.join(root, d) for d in EXTRA_INCLUDE_DIRS]:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def main() -> int:
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for folder in sorted(LEVELS):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, filename)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        name = match.group(1)
                        resolved = resolve(root, path, name)
                        target_path = os.path.relpath(resolved, root) if resolved else GENERATED.get(os.path.basename(name))
                        target = top_folder(root, resolved) if resolved else target_path
                        if target is None or target not in LEVELS:
                            continue
                        if not allowed(folder, target, target_path):
                            faults.append(f"{os.path.relpath(path, root)}:{number}: includes {name} "
                                          f"(folder {folder} may not include folder {target})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
