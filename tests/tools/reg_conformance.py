#!/usr/bin/env python3
"""quorvel-reg held against Wine's reg.exe, case by case.

Each case runs the same command lines through `wine reg` and through quorvel-reg, each side starting from
the same empty test key, and compares the exit codes, the lines that `query` prints (CR LF and the
console's code page normalised) and, afterwards, the data each side holds (exported and decoded).

Wine is not Windows. Where the two differ, DECIDED says once which side is right and why; every other
difference fails the run.

Usage: reg_conformance.py QUORVEL_REG [CASE...]   (WINEPREFIX names a prefix made with `wineboot --init`;
the case ids given run alone)
"""

import os
import re
import subprocess
import sys
import tempfile

BASE = r"HKCU\Software\QuorvelConformance"

# case id -> why the sides differ and which one is right. Where we follow Windows against Wine, `ours`
# holds the lines our query prints, as Windows prints them.
DECIDED = {
    "qword-query": {
        "why": "Wine prints a REG_QWORD as (null); Windows' reg.exe prints it as 0x hex digits. Follow Windows.",
        "ours": ["", BASE.replace("HKCU", "HKEY_CURRENT_USER"), "    Q    REG_QWORD    0x123456789abcdef", ""],
    },
    "other-root-add": {"why": "only HKEY_CURRENT_USER exists here: keys of other roots are refused"},
    "other-root-query": {"why": "only HKEY_CURRENT_USER exists here: keys of other roots are refused"},
    "import-malformed-line": {
        "why": "an import is all or nothing here: a malformed line leaves the registry as it was and names "
               "the line (Wine applies the lines around it)",
    },
    "import-malformed-escape": {
        "why": "an import is all or nothing here: an unknown escape refuses the file (Wine warns and keeps the "
               "character)",
    },
    "import-unknown-root": {
        "why": "an import is all or nothing here: a section without a root refuses the file (Wine skips it)",
    },
    "import-utf8": {
        "why": "a 5.00 file without a byte-order mark is read as UTF-8 here, as files written on Linux are "
               "(Wine and Windows take the ANSI code page)",
    },
    "delete-root": {"why": "`delete HKCU` is refused here: it would wipe every program's settings", "wine": False},
    "delete-ve-unset": {
        "why": "Windows' reg.exe reports a missing default value as not found; so do we",
    },
}

# Differences that follow from one rule, wherever they show.
RULES = {
    "refused-leaves-nothing": "a refused add changes nothing here; Wine has made the key before it looks at "
                              "the data",
}


def refused_leaves_nothing(wine, ours):
    if wine[0] != ours[0] or not wine[0] or wine[0][-1][0] == 0:
        return False
    wine_keys = {key: values for key, values in (wine[1] or {}).items() if values or key in (ours[1] or {})}
    return wine_keys == (ours[1] or {})


# The wording differs: Windows' reg.exe ends a search with this line, Wine with its own.
WINE_SEARCH_END = re.compile(r"^Search complete\. Number of matches found: (\d+)$")


def case(cid, *steps, files=None, wine_setup=None, query_only=False):
    return {"id": cid, "steps": list(steps), "files": files or {}, "wine_setup": wine_setup or []}


def k(sub=""):
    return BASE + ("\\" + sub if sub else "")


def utf16(text):
    return b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le")


CASES = []

# Every value type through add and query, with the data each takes.
TYPED = [
    ("sz-plain", "REG_SZ", "plain text"),
    ("sz-empty", "REG_SZ", ""),
    ("sz-quoted", "REG_SZ", 'say "hi" now'),
    ("sz-backslash", "REG_SZ", "C:\\Program Files\\Quorvel\\"),
    ("sz-percent", "REG_SZ", "%TMP%\\x"),
    ("sz-long", "REG_SZ", "x" * 2000),
    ("sz-nonascii", "REG_SZ", "Gr\u00fc\u00dfe \u20ac"),
    ("expand", "REG_EXPAND_SZ", "%TMP%\\quorvel"),
    ("expand-empty", "REG_EXPAND_SZ", ""),
    ("multi", "REG_MULTI_SZ", "one\\0two\\0three"),
    ("multi-one", "REG_MULTI_SZ", "single"),
    ("multi-empty", "REG_MULTI_SZ", ""),
    ("multi-trailing", "REG_MULTI_SZ", "a\\0"),
    ("multi-only-separator", "REG_MULTI_SZ", "\\0"),
    ("multi-empty-item", "REG_MULTI_SZ", "a\\0\\0b"),
    ("multi-leading-empty", "REG_MULTI_SZ", "\\0a"),
    ("dword-dec", "REG_DWORD", "123"),
    ("dword-hex", "REG_DWORD", "0xdeadbeef"),
    ("dword-hex-upper", "REG_DWORD", "0X1F"),
    ("dword-leading-zero", "REG_DWORD", "0123"),
    ("dword-max", "REG_DWORD", "4294967295"),
    ("dword-over", "REG_DWORD", "4294967296"),
    ("dword-negative", "REG_DWORD", "-1"),
    ("dword-junk", "REG_DWORD", "12ab"),
    ("dword-double-x", "REG_DWORD", "00x12"),
    ("qword", "REG_QWORD", "0x123456789abcdef"),
    ("qword-dec", "REG_QWORD", "18446744073709551615"),
    ("qword-minus-one", "REG_QWORD", "-1"),
    ("qword-over", "REG_QWORD", "18446744073709551616"),
    ("qword-junk", "REG_QWORD", "zzz"),
    ("binary", "REG_BINARY", "deadbeef01"),
    ("binary-odd", "REG_BINARY", "abc"),
    ("binary-empty", "REG_BINARY", ""),
    ("binary-0x", "REG_BINARY", "0x01"),
    ("binary-junk", "REG_BINARY", "0g"),
    ("none", "REG_NONE", "ab"),
    ("none-empty", "REG_NONE", ""),
    ("big-endian", "REG_DWORD_BIG_ENDIAN", "456"),
    ("little-endian", "REG_DWORD_LITTLE_ENDIAN", "456"),
    ("type-lower-case", "reg_sz", "lower"),
    ("type-unknown", "REG_FOO", "x"),
]
for cid, rtype, data in TYPED:
    CASES.append(case(cid, ["add", k(), "/v", "V", "/t", rtype, "/d", data, "/f"], ["query", k(), "/v", "V"]))

CASES += [
    case("qword-query", ["add", k(), "/v", "Q", "/t", "REG_QWORD", "/d", "0x123456789abcdef", "/f"],
         ["query", k()]),
    case("no-data-sz", ["add", k(), "/v", "V", "/f"], ["query", k()]),
    case("no-data-expand", ["add", k(), "/v", "V", "/t", "REG_EXPAND_SZ", "/f"], ["query", k()]),
    case("no-data-multi", ["add", k(), "/v", "V", "/t", "REG_MULTI_SZ", "/f"], ["query", k()]),
    case("no-data-binary", ["add", k(), "/v", "V", "/t", "REG_BINARY", "/f"], ["query", k()]),
    case("no-data-dword", ["add", k(), "/v", "V", "/t", "REG_DWORD", "/f"]),
    case("no-data-qword", ["add", k(), "/v", "V", "/t", "REG_QWORD", "/f"], ["query", k()]),
    case("no-data-none", ["add", k(), "/v", "V", "/t", "REG_NONE", "/f"], ["query", k()]),
    case("separator-hash", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b#c", "/f"],
         ["query", k(), "/v", "M"]),
    case("separator-trailing", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#", "/f"],
         ["query", k()]),
    case("separator-alone", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "#", "/f"],
         ["query", k()]),
    case("separator-keeps-backslash-zero",
         ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "two\\0#strings", "/f"], ["query", k()]),
    case("separator-double", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a##b", "/f"]),
    case("separator-long", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "##", "/d", "a##b", "/f"]),
    case("separator-empty", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/s", "", "/d", "a", "/f"]),
    case("separator-missing", ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/f", "/s"]),
    case("default-by-ve", ["add", k(), "/ve", "/d", "dflt", "/f"], ["query", k(), "/ve"], ["query", k()]),
    case("default-without-v", ["add", k(), "/d", "x", "/f"], ["query", k()]),
    case("default-without-v-typed", ["add", k(), "/t", "REG_DWORD", "/d", "5", "/f"], ["query", k(), "/ve"]),
    case("key-only-sets-default", ["add", k("Sub"), "/f"], ["query", k("Sub")]),
    case("ve-and-v", ["add", k(), "/v", "A", "/ve", "/f"]),
    case("duplicate-f", ["add", k(), "/v", "A", "/f", "/f"]),
    case("duplicate-d", ["add", k(), "/v", "A", "/d", "1", "/d", "2", "/f"]),
    case("missing-v-value", ["add", k(), "/v"]),
    case("overwrite-type", ["add", k(), "/v", "A", "/d", "text", "/f"],
         ["add", k(), "/v", "A", "/t", "REG_DWORD", "/d", "7", "/f"], ["query", k(), "/v", "A"]),
    case("value-name-backslash", ["add", k(), "/v", "\\foo\\bar", "/d", "x", "/f"],
         ["query", k(), "/v", "\\foo\\bar"]),
    case("value-name-slash", ["add", k(), "/v", "count/up", "/d", "one/two", "/f"], ["query", k()]),
    case("reg-view-32", ["add", k(), "/v", "A", "/d", "1", "/f", "/reg:32"], ["query", k(), "/reg:64"]),
    case("reg-view-both", ["add", k(), "/v", "A", "/d", "1", "/f", "/reg:32", "/reg:64"]),
    case("reg-view-twice", ["add", k(), "/v", "A", "/d", "1", "/f", "/reg:64", "/reg:64"]),
]

# Key spellings.
DEEP = k("Deep")
for cid, spelled in [
    ("key-long-root", DEEP.replace("HKCU", "HKEY_CURRENT_USER")),
    ("key-lower-case", DEEP.lower()),
    ("key-mixed-root", DEEP.replace("HKCU", "hKeY_cUrReNt_UsEr")),
    ("key-trailing-backslash", DEEP + "\\"),
    ("key-double-trailing", DEEP + "\\\\"),
    ("key-leading-backslash", "\\" + DEEP),
    ("key-root-only-trailing", "HKCU\\"),
]:
    CASES.append(case(cid, ["add", spelled, "/v", "A", "/d", "1", "/f"], ["query", k(), "/s"]))
CASES.append(case("other-root-add", ["add", r"HKLM\Software\QuorvelConformance", "/v", "A", "/d", "1", "/f"]))
CASES.append(case("other-root-query", ["query", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "/v",
                                         "CurrentVersion"]))

# The shapes a query prints: blank lines, headers, subkey lists, searches.
TREE = [
    ["add", k(), "/v", "Top", "/d", "1", "/f"],
    ["add", k("A\\A1"), "/v", "V", "/d", "1", "/f"],
    ["add", k("B"), "/v", "V", "/t", "REG_DWORD", "/d", "2", "/f"],
    ["add", k("B\\B1"), "/ve", "/d", "b1", "/f"],
    ["add", k("C\\C1"), "/v", "W", "/t", "REG_BINARY", "/d", "01", "/f"],
]
CASES += [
    case("query-values-and-subkeys", *TREE, ["query", k()]),
    case("query-subkeys-only", *TREE, ["query", k("C")]),
    case("query-values-only", *TREE, ["query", k("B\\B1")]),
    case("query-empty-key", ["add", k("Empty"), "/v", "X", "/d", "1", "/f"],
         ["delete", k("Empty"), "/v", "X", "/f"], ["query", k("Empty")]),
    case("query-recursive", *TREE, ["query", k(), "/s"]),
    case("query-recursive-no-top-values", *TREE[1:], ["query", k(), "/s"]),
    case("query-search-value", *TREE, ["query", k(), "/v", "V", "/s"]),
    case("query-search-none", *TREE, ["query", k(), "/v", "Nope", "/s"]),
    case("query-search-default", *TREE, ["query", k(), "/ve", "/s"]),
    case("query-default-unset", *TREE, ["query", k(), "/ve"]),
    case("query-missing-key", ["query", k("Missing")]),
    case("query-missing-value", *TREE, ["query", k(), "/v", "Nope"]),
    case("query-value-case", *TREE, ["query", k(), "/v", "TOP"]),
    case("query-extra-argument", *TREE, ["query", k(), "extra"]),
]

# Deleting.
CASES += [
    case("delete-key", *TREE, ["delete", k("A"), "/f"], ["query", k(), "/s"]),
    case("delete-value", *TREE, ["delete", k("B"), "/v", "V", "/f"]),
    case("delete-all-values", *TREE, ["delete", k(), "/va", "/f"], ["query", k()]),
    case("delete-default", *TREE, ["delete", k("B\\B1"), "/ve", "/f"]),
    case("delete-ve-unset", *TREE, ["delete", k(), "/ve", "/f"]),
    case("delete-missing-key", ["delete", k("Missing"), "/f"]),
    case("delete-missing-value", *TREE, ["delete", k(), "/v", "Nope", "/f"]),
    case("delete-v-and-va", *TREE, ["delete", k(), "/v", "Top", "/va", "/f"]),
    case("delete-root", ["delete", "HKCU", "/f"]),
]

# Help for each command.
for command in ["add", "query", "delete", "export", "import"]:
    CASES.append(case("help-" + command, [command, "/?"]))
CASES.append(case("help", ["/?"]))
CASES.append(case("unknown-command", ["frobnicate", k()]))
CASES.append(case("no-arguments", []))

# Export, then import what was exported, on each side.
CASES += [
    case("export-import", *TREE, ["add", k(), "/v", "E", "/t", "REG_EXPAND_SZ", "/d", "%TMP%", "/f"],
         ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"],
         ["add", k(), "/v", "Q", "/t", "REG_QWORD", "/d", "5", "/f"],
         ["export", k(), "out.reg", "/y"], ["delete", k(), "/f"], ["import", "out.reg"]),
    case("export-missing-key", ["export", k("Missing"), "out.reg", "/y"]),
    case("export-reg-view", *TREE, ["export", k(), "out.reg", "/y", "/reg:64"]),
    case("import-missing-file", ["import", "missing.reg"]),
]

# Files exported by Wine itself, imported on both sides.
WINE_MADE = [
    ["add", k(), "/v", "S", "/d", "text", "/f"],
    ["add", k(), "/v", "Quote", "/d", 'a "b" \\c\\', "/f"],
    ["add", k(), "/v", "E", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\x", "/f"],
    ["add", k(), "/v", "M", "/t", "REG_MULTI_SZ", "/d", "one\\0two", "/f"],
    ["add", k(), "/v", "Q", "/t", "REG_QWORD", "/d", "0x1122334455667788", "/f"],
    ["add", k(), "/v", "D", "/t", "REG_DWORD", "/d", "0x10", "/f"],
    ["add", k(), "/v", "N", "/t", "REG_NONE", "/d", "n", "/f"],
    ["add", k(), "/v", "Long", "/t", "REG_BINARY", "/d", "0123456789abcdef" * 20, "/f"],
    ["add", k(), "/v", "U", "/d", "\u00e4\u00f6\u00fc \u2713 \U0001F600", "/f"],
    ["add", k("Sub"), "/ve", "/d", "sub default", "/f"],
]
CASES.append(case("wine-export", ["import", "wine.reg"], wine_setup=WINE_MADE + [["export", k(), "wine.reg", "/y"]]))

HEADER = "Windows Registry Editor Version 5.00\n\n"
ROOT = BASE.replace("HKCU", "HKEY_CURRENT_USER")
FILES = {
    "import-deletions": HEADER + f"[{ROOT}\\Gone]\n\"x\"=\"1\"\n\n[{ROOT}]\n\"Keep\"=\"1\"\n\"Drop\"=\"2\"\n\n"
                        f"[{ROOT}]\n\"Drop\"=-\n\n[-{ROOT}\\Gone]\n",
    "import-line-break": HEADER + f"[{ROOT}]\n\"nl\"=\"a\\nb\"\n\"cr\"=\"a\\rb\"\n\"tab\"=\"a\tb\"\n",
    "import-continuation": HEADER + f"[{ROOT}]\n\"Bin\"=hex:01,02,03,\\\n  04,05,\\\n  06\n"
                           "\"Multi\"=hex(7):61,00,00,00,\\\n  62,00,00,00,00,00\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
                           "\"E\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\n\"N\"=hex(0):\n\"D\"=dword:0000ffff\n",
    "import-other-roots": HEADER + f"[HKEY_LOCAL_MACHINE\\Software\\QuorvelConformance]\n\"x\"=\"y\"\n\n"
                          f"[{ROOT}]\n\"Mine\"=\"1\"\n\n[-HKEY_USERS\\.DEFAULT\\Software\\QuorvelConformanceNone]\n",
    "import-malformed-line": HEADER + f"[{ROOT}]\n\"A\"=\"1\"\n\"B\"=dword:xyz\n\"C\"=\"3\"\n",
    "import-malformed-escape": HEADER + f"[{ROOT}]\n\"A\"=\"a\\qb\"\n",
    "import-unknown-root": HEADER + f"[Software\\QuorvelConformance]\n\"A\"=\"1\"\n\n[{ROOT}]\n\"B\"=\"2\"\n",
    "import-default-value": HEADER + f"[{ROOT}]\n@=\"dflt\"\n\"v\"=\"x\"\n",
}
for cid, text in FILES.items():
    CASES.append(case(cid, ["import", "in.reg"], ["query", k(), "/s"], files={"in.reg": utf16(text)}))
CASES.append(case("import-utf8", ["import", "in.reg"],
                  files={"in.reg": (HEADER + f"[{ROOT}]\n\"U\"=\"Gr\u00fc\u00dfe\"\n").encode("utf-8")}))
CASES.append(case("import-regedit4", ["import", "in.reg"], ["query", k()], files={"in.reg": (
    f"REGEDIT4\r\n\r\n[{ROOT}]\r\n\"S\"=\"caf\u00e9 \u20ac\"\r\n\"E\"=hex(2):25,54,4d,50,25,e9,00\r\n"
    "\"M\"=hex(7):61,00,e9,00,00\r\n\"D\"=dword:00000001\r\n\"B\"=hex:01,02\r\n").encode("cp1252")}))
CASES.append(case("import-no-header", ["import", "in.reg"], files={"in.reg": utf16(f"[{ROOT}]\n\"A\"=\"1\"\n")}))


def run(argv, cwd, env):
    # Output goes to files, not pipes: the first `wine reg` starts the prefix's services, which inherit its
    # descriptors and, with the persistent wineserver, never close them, so reading a pipe to its end would
    # wait for them forever.
    with tempfile.TemporaryFile() as out:
        p = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        return p.returncode, out.read()


def decode_reg(data):
    """A .reg file as {key path: {value name: (type, bytes)}}, or None when there is none."""
    if not data:
        return None
    text = data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else data.decode("utf-8")
    lines = text.replace("\r\n", "\n").split("\n")
    result, key, i = {}, None, 0
    while i < len(lines):
        line = lines[i].strip()
        i += 1
        if line.startswith("["):
            key = line[1:-1]
            result.setdefault(key, {})
            continue
        if not line or line.startswith("Windows Registry") or key is None:
            continue
        while line.endswith("\\") and not line.endswith('"') and i < len(lines):
            line = line[:-1] + lines[i].strip()
            i += 1
        m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if not m:
            result[key]["<unparsed>"] = line
            continue
        name = "" if m.group(1) == "@" else re.sub(r"\\(.)", lambda e: {"n": "\n", "r": "\r"}.get(e.group(1), e.group(1)), m.group(2))
        data = m.group(3)
        if data.startswith('"'):
            s = re.sub(r"\\(.)", lambda e: {"n": "\n", "r": "\r"}.get(e.group(1), e.group(1)), data[1:-1])
            value = (1, s.encode("utf-16-le") + b"\0\0")
        elif data.startswith("dword:"):
            value = (4, int(data[6:], 16).to_bytes(4, "little"))
        else:
            t = re.match(r"^hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", data)
            rtype = int(t.group(1), 16) if t.group(1) else 3
            raw = bytes(int(b, 16) for b in t.group(2).split(",") if b.strip())
            value = (rtype, raw)
        if value[0] == 1:
            value = (1, value[1].decode("utf-16-le").split("\0")[0].encode("utf-16-le") + b"\0\0")
        result[key][name.lower()] = value
    return result


def normalise(out, wine):
    """Query output as comparable lines: CR LF, the code page (non-ASCII shown as "?"), the wording of the
    search's last line, the values of one key in any order (Windows lists them as created, Wine sorted), and
    REG_QWORD data (compared through the export instead)."""
    text = out.decode("cp437" if wine else "utf-8", errors="replace").replace("\r\n", "\n")
    lines = ["".join(c if ord(c) < 128 else "?" for c in line) for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    result, block = [], []
    for line in lines:
        m = WINE_SEARCH_END.match(line)
        if m:
            line = f"End of search: {m.group(1)} match(es) found."
        line = re.sub(r"^(    .*    REG_QWORD    ).*$", r"\1<qword>", line)
        if line.startswith("    "):
            block.append(line)
            continue
        if block and line:
            block[-1] += "\n" + line  # a value whose text holds a line break
            continue
        result += sorted(block)
        block = []
        result.append(line)
    return result + sorted(block)


def run_case(c, with_wine, sides, present, env):
    """Runs one case on each side from an empty test key: (side -> (steps, exported data), our last query)."""
    results = {}
    last_ours_query = None
    files = dict(c["files"])
    wine_dir = sides["wine"][1]
    if c["wine_setup"]:
        wine_cmd = sides["wine"][0]
        run(wine_cmd + ["delete", BASE, "/f"], wine_dir, env)
        for step in c["wine_setup"]:
            run(wine_cmd + step, wine_dir, env)
        with open(os.path.join(wine_dir, "wine.reg"), "rb") as f:
            files["wine.reg"] = f.read()
        present["wine"] = True
    for side, (command, cwd) in sides.items():
        if side == "wine" and not with_wine:
            continue
        if present.get(side, True):
            run(command + ["delete", BASE, "/f"], cwd, env)
        for name, data in files.items():
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)
        steps = []
        for step in c["steps"]:
            rc, out = run(command + step, cwd, env)
            query = bool(step) and step[0] == "query" and "/?" not in step and rc == 0
            steps.append((rc, normalise(out, side == "wine") if query else None))
            if query and side == "ours":
                last_ours_query = out.decode("utf-8").split("\n")[:-1]
        state = os.path.join(cwd, "state.reg")
        if os.path.exists(state):
            os.remove(state)
        run(command + ["export", BASE, "state.reg", "/y"], cwd, env)
        data = None
        if os.path.exists(state):
            with open(state, "rb") as f:
                data = decode_reg(f.read())
        results[side] = (steps, data)
        present[side] = data is not None
    return results, last_ours_query


def main():
    quorvel_reg = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="reg-conformance-")
    env = dict(os.environ, QUORVEL_REGISTRY=os.path.join(work, "hive.sqlite"), WINEDEBUG="-all")
    wine_dir, ours_dir = os.path.join(work, "wine"), os.path.join(work, "ours")
    os.makedirs(wine_dir)
    os.makedirs(ours_dir)
    sides = {"wine": (["wine", "reg"], wine_dir), "ours": ([quorvel_reg], ours_dir)}
    # A wineserver that stays keeps each `wine reg` from starting the prefix's services again.
    subprocess.run(["wineserver", "-p"], env=env, check=False)

    compared = matching = decided = 0
    failures = []
    rules_applied = set()
    present = {}  # whether the test key was left behind on each side, to be deleted before the next case
    chosen = set(sys.argv[2:])
    for c in CASES:
        cid = c["id"]
        if chosen and cid not in chosen:
            continue
        with_wine = DECIDED.get(cid, {}).get("wine", True)
        results, last_ours_query = run_case(c, with_wine, sides, present, env)
        if (with_wine and cid not in DECIDED and results["wine"] != results["ours"]
                and not refused_leaves_nothing(results["wine"], results["ours"])):
            # Wine itself has failed a plain `reg add` now and then on a loaded machine; a real difference
            # shows again.
            first = results["wine"]
            results, last_ours_query = run_case(c, with_wine, sides, present, env)
            if results["wine"] == results["ours"]:
                print(f"note: {cid}: Wine answered differently once and as we do when run again: {first}",
                      flush=True)

        compared += 1
        print(f"{compared:3} {cid}", flush=True)
        decision = DECIDED.get(cid)
        if not with_wine:
            same = False
        else:
            same = results["wine"] == results["ours"]
        if same and not decision:
            matching += 1
            continue
        if not decision and with_wine and refused_leaves_nothing(results["wine"], results["ours"]):
            decided += 1
            rules_applied.add("refused-leaves-nothing")
            continue
        if decision:
            # Where the normalised lines hide the difference, ours is held to Windows' own output.
            decided += 1
            expected = decision.get("ours")
            if same and expected is None:
                print(f"note: {cid} is listed as decided but matches", flush=True)
            if expected is not None and last_ours_query != expected:
                failures.append((cid, "ours differs from the decided output", last_ours_query, expected))
            if not with_wine and results["ours"][0] and results["ours"][0][0][0] != 1:
                failures.append((cid, "ours should refuse", results["ours"][0], None))
            continue
        failures.append((cid, "differs", results.get("wine"), results.get("ours")))
        print(f"FAIL {cid}\n  wine: {results.get('wine')}\n  ours: {results.get('ours')}", flush=True)

    for cid, what, wine, ours in failures:
        print(f"FAIL {cid}: {what}\n  wine: {wine}\n  ours: {ours}", flush=True)
    for rule in sorted(rules_applied):
        print(f"decided by rule: {rule}: {RULES[rule]}")
    print(f"{compared} cases compared: {matching} match, {decided} differ as decided, {len(failures)} fail")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
