#!/usr/bin/env python3
"""Fills the SHA-256 and Icon SHA-256 columns of quorvelupdater/Quorvel.txt from the installer and picture
files it names, and lines the table up again. Comment lines are kept; the table is rewritten with CR LF line ends, as the server has it.

    demo/make-list.py          rewrite the list in place
    demo/make-list.py --check  exit 1 when a digest does not match its file (nothing is written)
"""
import hashlib
import os
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "quorvelupdater", "Quorvel.txt")
DIGEST = "SHA-256:"
ICON_DIGEST = "Icon SHA-256:"


def is_rule(line):
    return all(c in " +-" for c in line)


def cells(line):
    return [c.strip() for c in line.strip().split("|")[1:-1]]


def digest_of(relative):
    path = os.path.join(HERE, urllib.parse.unquote(relative))
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    check = "--check" in sys.argv[1:]
    with open(LIST, encoding="ascii", newline="") as f:
        lines = f.read().splitlines()

    comments, table = [], []
    for line in lines:
        text = line.strip()
        if not text or is_rule(text):
            continue
        if text.startswith(";"):
            if not table:
                comments.append(line)
            continue
        table.append(cells(line))

    header = table[0]
    for column in (DIGEST, ICON_DIGEST):
        if column not in header:
            header.append(column)
    stale = []
    for row in table[1:]:
        row.extend([""] * (len(header) - len(row)))
        for source, column in (("Download file:", DIGEST), ("Icon file:", ICON_DIGEST)):
            file, digest = header.index(source), header.index(column)
            actual = digest_of(row[file]) if row[file] else ""
            if row[digest] != actual:
                stale.append(f"{row[0]} ({source[:-1].lower()})")
            row[digest] = actual

    if check:
        for name in stale:
            print(f"make-list.py: the digest of {name} does not match its file", file=sys.stderr)
        return 1 if stale else 0

    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    rule = "+" + "+".join("-" * (w + 2) for w in widths) + "+"

    def render(row):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |"

    out = comments + [rule, render(header), rule] + [render(r) for r in table[1:]] + [rule]
    with open(LIST, "w", encoding="ascii", newline="") as f:
        f.write("".join(l + "\r\n" for l in out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
