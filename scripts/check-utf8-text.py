#!/usr/bin/env python3
"""Fails when bytes may become a juce::String without the UTF-8 check.

juce::String::fromUTF8 trusts its bytes: on bytes that are not UTF-8 it sizes the string by
decoding them and then copies them raw, past the end of what it allocated. The framework's
URL::removeEscapeChars and SystemStats::getEnvironmentVariable hand it bytes from outside
unchecked. Bytes from outside become text through corvantix::json::textFromUtf8Checked (and
environmentText, percentDecoded) in platform/json/Utf8Text.h and PercentEscapes.h.

Checked in the product folders:
  fromUTF8 (...)                    its first argument is a string literal (or a choice of two),
                                    or the call is listed below with why its bytes are UTF-8
  CharPointer_UTF8 (...)            the same, outside platform/json/Utf8Text.h
  URL::removeEscapeChars            never
  SystemStats::getEnvironmentVariable never

Also refused everywhere in the sources (tests and benchmarks too): text encoded twice, UTF-8
whose bytes were read as Latin-1 (or Windows-1252) and written out as UTF-8 again, such as
"\u00c3\u00a9" for "\u00e9" or "\u00e2\u0080\u0094" for an em dash. Such text is valid UTF-8, so it
passes every other check, and prints as garbage in the log. Both raw characters and "\\xNN"
escapes in string literals are read.

Usage: check-utf8-text.py [root]; prints "file:line: ..." for each use that is not allowed and
exits 1 if there is any. A call is listed by its file and its argument's text (blanks folded).
"""
import os
import re
import sys

FOLDERS = ["app", "bridge", "engine", "net", "cloud", "analysis", "voice", "media", "storage", "core", "platform"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".mm")

# Reviewed calls whose bytes are ours: (file, argument) -> why.
REVIEWED = {
    ("engine/click/ClickSectionRunner.cpp", "sep"): "one of two literals",
    ("engine/click/DiagRecord.cpp", "e.label[(size_t) i]"): "labels are literals the audio thread points at",
    ("engine/clicksections/ClickSections.cpp", "reason"): "a literal reason",
    ("engine/devices/MidiDevices.cpp", "reason"): "a literal reason",
    ("engine/health/EngineHealth.cpp", "why"): "a literal reason",
    ("engine/export/OfflineMixRenderer.cpp", "s"): "the file's helper for its literals",
    ("engine/export/OfflineMixRenderer.cpp", "what"): "a literal step name",
    ("engine/pads/PadSlots.h", "s.numero == 1 ? pad1 : pad2"): "literal labels",
    ("net/redundancy/RedundancyThreads.h", "s"): "u8 () of the link's literals",
    ("platform/sonda/TareaMedida.cpp", "tipo"): "a literal task kind",
    ("storage/ZipExtraction.cpp", "zipVacioODanado"): "a literal message",
    ("voice/VoiceInstaller.cpp", "corvantix::storage::zipVacioODanado"): "a literal message",
    ("platform/json/PageJson.cpp", "k.data(), (int) k.size()"): "a key the JSON reader has already checked as UTF-8",
    ("app/webview/PageBridgeScript.cpp", "body.data(), (int) body.size()"): "the escaped form of a juce::String's own UTF-8",
    ("bridge/NativeBridge.cpp", "corvantix::puente::escaparParaComillasSimples (json.toStdString()).c_str()"): "the escaped form of a juce::String's own UTF-8",
    ("bridge/PageEventScript.cpp", "bytes.data(), (int) bytes.size()"): "a script built from juce::Strings' own UTF-8",
}
CHAR_POINTER_HOME = "platform/json/Utf8Text.h"
MOJIBAKE_FOLDERS = FOLDERS + ["tests", "bench"]

# A byte 0x80-0xBF as Latin-1 or Windows-1252 shows it.
_CONT = "\u0080-\u00bf\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d" \
        "\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178"
DOUBLE = re.compile("(?:[\u00c2-\u00df][%s]|[\u00e0-\u00ef][%s]{2}|[\u00f0-\u00f4][%s]{3})" % (_CONT, _CONT, _CONT))
HEX_RUN = re.compile(r"(?:\\x[0-9a-fA-F]{2})+")


def _as_bytes(piece: str):
    for codec in ("latin-1", "cp1252"):
        try:
            return piece.encode(codec)
        except UnicodeEncodeError:
            continue
    out = bytearray()
    for ch in piece:
        try:
            out += ch.encode("cp1252")
        except UnicodeEncodeError:
            out += ch.encode("latin-1")
    return bytes(out)


def encoded_twice(text: str):
    """The first piece of text that is UTF-8 read as Latin-1/1252 and encoded again, or None."""
    for m in DOUBLE.finditer(text):
        try:
            m.group(0) and _as_bytes(m.group(0)).decode("utf-8")
            return m.group(0)
        except (UnicodeDecodeError, UnicodeEncodeError):
            continue
    return None


def sources(root: str, folders):
    """(path relative to root, text) of every source file below the folders."""
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        yield os.path.relpath(path, root).replace(os.sep, "/"), f.read()


def mojibake(root: str):
    problems = []
    for rel, text in sources(root, MOJIBAKE_FOLDERS):
        for number, line in enumerate(text.split("\n"), 1):
            found = encoded_twice(line)
            if found is None:
                for m in HEX_RUN.finditer(line):
                    raw = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-fA-F]{2})", m.group(0)))
                    try:
                        found = encoded_twice(raw.decode("utf-8"))
                    except UnicodeDecodeError:
                        found = None
                    if found is not None:
                        break
            if found is not None:
                problems.append(f"{rel}:{number}: text encoded twice ({found.encode('unicode_escape').decode()});"
                                " write the character once, as UTF-8")
    return problems

CALL = re.compile(r"\b(fromUTF8|CharPointer_UTF8)\s*\(")
LITERALS = re.compile(r'^[^"]*\?\s*"(?:\\.|[^"\\])*"\s*:\s*"(?:\\.|[^"\\])*"$')
NEVER = re.compile(r"\b(URL::removeEscapeChars|SystemStats::getEnvironmentVariable)\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def blank_comments(text: str) -> str:
    """Comments replaced by blanks of the same length, so offsets and lines stay."""
    def keep_lines(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    out, at = [], 0
    # Strings first, so "//" inside a literal is not a comment.
    for m in re.finditer(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', text, re.S):
        out.append(text[at:m.start()])
        piece = m.group(0)
        out.append(piece if piece.startswith('"') else keep_lines(m))
        at = m.end()
    out.append(text[at:])
    return "".join(out)


def argument(text: str, open_at: int):
    depth, i, quote = 0, open_at, None
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[open_at + 1:i]
        i += 1
    return text[open_at + 1:]


def check(root: str):
    problems = []
    for rel, raw in sources(root, FOLDERS):
        text = blank_comments(raw)
        for m in NEVER.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            problems.append(f"{rel}:{line}: {m.group(1)} hands bytes to fromUTF8 unchecked; use platform/json")
        for m in CALL.finditer(text):
            if m.group(1) == "CharPointer_UTF8" and rel == CHAR_POINTER_HOME:
                continue
            arg = " ".join(argument(text, m.end() - 1).split())
            if arg.startswith('"') or arg == "" or LITERALS.match(arg) or (rel, arg) in REVIEWED:
                continue
            line = text.count("\n", 0, m.start()) + 1
            problems.append(f"{rel}:{line}: {m.group(1)} ({arg[:60]}) on bytes not known to be UTF-8;"
                            " use corvantix::json::textFromUtf8Checked or list the call as reviewed")
    return problems


def main() -> int:
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root) + mojibake(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
