"""Every narrow text of the game that holds more than ASCII is written "..."_cp1252, so that it
reaches the ports as Windows-1252 bytes rather than as UTF-8 shown as two odd letters. Texts
for Qt (u"...", QStringLiteral, QString::fromUtf8) are Unicode already. The server's pages are
UTF-8 and not scanned.

texts_scan.py SRC_FOLDER: prints each offending text with its place; exit status 1 if any."""

import pathlib
import re
import sys

LAYERS = ("core", "app", "store", "net", "audio", "ui")
# A literal: an optional encoding prefix, then a raw or an ordinary string, then a suffix.
LITERAL = re.compile(r'(u8|u|U|L)?(R)?"')
SUFFIX = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def literals(text):
    """(line, prefix, content, suffix, start, end) of each string literal, comments skipped."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2) + 2
            i = n if i < 2 else i
        elif c == "'" and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == '"' or c in "uULR":
            m = LITERAL.match(text, i)
            prefixed = c != '"'
            if not m or (prefixed and i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
                i += 1
                continue
            start, j = i, m.end()
            if m.group(2):
                delim = text[j:text.index("(", j)]
                close = ")" + delim + '"'
                body_start = j + len(delim) + 1
                j = text.index(close, body_start)
                content, j = text[body_start:j], j + len(close)
            else:
                body_start = j
                while text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                content, j = text[body_start:j], j + 1
            s = SUFFIX.match(text, j)
            suffix = s.group(0) if s else ""
            j = s.end() if s else j
            yield text.count("\n", 0, start) + 1, m.group(1) or "", content, suffix, start, j
            i = j
        else:
            i += 1


def groups(text):
    """Adjacent literals are one text; yields lists of literals."""
    group, last_end = [], None
    for lit in literals(text):
        between = text[last_end:lit[4]] if last_end is not None else None
        if group and between is not None and between.strip() == "":
            group.append(lit)
        else:
            if group:
                yield group
            group = [lit]
        last_end = lit[5]
    if group:
        yield group


def offenders(path):
    text = path.read_text(encoding="utf-8")
    for group in groups(text):
        if any(prefix for _, prefix, _, _, _, _ in group):
            continue  # a UTF-16, UTF-32, wide or UTF-8-typed literal
        if all(content.isascii() for _, _, content, _, _, _ in group):
            continue
        if any(suffix == "_cp1252" for _, _, _, suffix, _, _ in group):
            continue
        if text[:group[0][4]].rstrip().endswith(("QStringLiteral(", "fromUtf8(")):
            continue  # Unicode for Qt
        yield group[0][0], "".join(content for _, _, content, _, _, _ in group)


def main():
    src = pathlib.Path(sys.argv[1])
    found = 0
    for layer in LAYERS:
        for path in sorted((src / layer).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for line, content in offenders(path):
                print(f"{path}:{line}: a text beyond ASCII without _cp1252: \"{content}\"")
                found += 1
    print(f"{found} offending texts")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
