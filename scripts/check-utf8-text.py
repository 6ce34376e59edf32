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
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = blank_comments(f.read())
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
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
