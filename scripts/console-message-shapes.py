#!/usr/bin/env python3
"""Lists the messages the console page (console/*.js) can send, one shape per place that sends
one: its action and the keys it carries ("key?" for a key added only on some roads), and the
test files that send the action with every key the shape always carries.

    python3 scripts/console-message-shapes.py [--missing]

--missing lists only the shapes that no test sends. A test file counts when it names the action
and each such key as a quoted string; the tests that drive the console page itself are counted
apart, as they send what the page sends by running it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# send and its wrappers: the device panel's choose and reopen, the window's buttons.
SEND = re.compile(r"\b(?:send|C\.send|io\.send|host\.send|choose|reopen)\(\s*'([A-Z0-9_]+)'\s*(?:,\s*)?"
                  r"|\bbutton\(\s*'[^']*',\s*'([A-Z0-9_]+)'\s*()")
KEY = re.compile(r"(?:^|[{,])\s*([A-Za-z_$][A-Za-z0-9_$]*)\s*:")


def balanced(text, start):
    """The text of the brace group opening at text[start] ('{'), braces included."""
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c in "'\"":
            j = text.find(c, i + 1)
            while j > 0 and text[j - 1] == "\\":
                j = text.find(c, j + 1)
            i = j if j > 0 else i
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    return text[start:]


def top_keys(obj):
    """The top-level keys of an object literal."""
    inner, depth, flat = obj[1:-1], 0, []
    for c in inner:
        if c in "{[(":
            depth += 1
        elif c in "}])":
            depth -= 1
        flat.append(c if depth == 0 else " ")
    return [m.group(1) for m in KEY.finditer("{" + "".join(flat))]


def function_around(text, at):
    """The source of the innermost function that holds position `at` (the whole file when none)."""
    best = (0, len(text))
    for m in re.finditer(r"function\b[^{]*\{", text):
        start = m.end() - 1
        body = balanced(text, start)
        end = start + len(body)
        if start <= at < end and end - start < best[1] - best[0]:
            best = (start, end)
    return text[best[0]:best[1]]


def shape_of(text, m):
    """(always keys, sometimes keys) of the message sent at match m."""
    rest = text[m.end():]
    if rest.startswith("{"):
        return top_keys(balanced(rest, 0)), []
    name = re.match(r"([A-Za-z_$][A-Za-z0-9_$]*)", rest)
    if not name:
        return [], []
    var, scope = name.group(1), function_around(text, m.start())
    if var == "activateArgs":
        scope = text
        var = "args"
    always, sometimes = [], []
    decl = re.search(r"var\s+" + re.escape(var) + r"\s*=\s*\{", scope)
    if decl:
        always = top_keys(balanced(scope, decl.end() - 1))
    for line in scope.splitlines():
        for k in re.findall(re.escape(var) + r"\.([A-Za-z_$][A-Za-z0-9_$]*)\s*=(?!=)", line):
            conditional = re.search(r"\bif\s*\(", line) or line.startswith(" " * 6)
            (sometimes if conditional else always).append(k)
    sometimes = [k for k in dict.fromkeys(sometimes) if k not in always]
    return list(dict.fromkeys(always)), sometimes


def shapes():
    out = []
    for js in sorted((ROOT / "console").glob("*.js")):
        text = js.read_text(encoding="utf-8")
        for m in SEND.finditer(text):
            always, sometimes = shape_of(text, m)
            line = text.count("\n", 0, m.start()) + 1
            out.append((m.group(1) or m.group(2), always, sometimes, f"{js.name}:{line}"))
    return out


def test_files():
    files = {}
    for f in (ROOT / "tests").rglob("*"):
        if f.suffix in (".cpp", ".h", ".js", ".json") and f.is_file():
            try:
                files[f] = f.read_text(encoding="utf-8", errors="replace")
            except OSError:
                pass
    return files


def main():
    only_missing = "--missing" in sys.argv
    tests = test_files()
    page_tests = {f for f, t in tests.items() if "ConsoleHarness" in t or f.name.startswith("Console")}
    seen = set()
    rows = []
    for action, always, sometimes, where in shapes():
        key = (action, tuple(sorted(always)), tuple(sorted(sometimes)))
        if key in seen:
            continue
        seen.add(key)
        quoted = lambda s: f'"{s}"'
        senders = sorted(f.name for f, t in tests.items()
                         if f not in page_tests and quoted(action) in t and all(quoted(k) in t for k in always))
        rows.append((action, always, sometimes, where, senders))
    print(f"{len(rows)} message shapes the console sends")
    for action, always, sometimes, where, senders in rows:
        if only_missing and senders:
            continue
        keys = ", ".join(always + [k + "?" for k in sometimes]) or "-"
        print(f"{action} {{{keys}}}  [{where}]")
        print("    " + (", ".join(senders) if senders else "NO TEST (only the page's own tests, if any)"))


if __name__ == "__main__":
    main()
