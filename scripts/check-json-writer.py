#!/usr/bin/env python3
"""Fails when product code writes JSON with the framework's writer.

Every JSON the program writes for a reader outside it (the page, the phones, the backup link,
files) comes from the one writer in platform/json/JsonWriter.h, which escapes every control
character as \\u00XX and which a strict reader reads back byte for byte. The framework's
juce::JSON writer puts BEL as \\a, which JSON.parse refuses, ends a text at a NUL and writes
undefined as a bare word.

Checked in the product folders: JSON::toString, JSON::writeToStream, JSON::escapeString and
DynamicObject::writeAsJSON, outside comments. Tests and benchmarks may use them (to compare).

Usage: check-json-writer.py [root]; prints "file:line: ..." for each use and exits 1 if any.
"""
import os
import re
import sys

FOLDERS = ["app", "bridge", "engine", "net", "cloud", "analysis", "voice", "media", "storage", "core", "platform"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".mm")
FORBIDDEN = re.compile(r"\bJSON\s*::\s*(toString|writeToStream|escapeString)\b|\bwriteAsJSON\s*\(")


def code_of(line, in_block):
    """The line without its comments; whether a block comment is still open after it."""
    out = []
    i = 0
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i = end + 2
            in_block = False
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            in_block = True
            i += 2
        else:
            out.append(line[i])
            i += 1
    return "".join(out), in_block


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                in_block = False
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        code, in_block = code_of(line, in_block)
                        if FORBIDDEN.search(code):
                            found.append("%s:%d: the framework's JSON writer; use corvantix::json::jsonOf or jsonText"
                                         % (os.path.relpath(path, root), number))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
