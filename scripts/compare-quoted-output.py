#!/usr/bin/env python3
"""Compares the output a doc quotes under a command with what the command printed.

Usage: compare-quoted-output.py QUOTED PRINTED
QUOTED holds the doc's quoted lines (one JSON object a line, as the programs
print one a line per image); PRINTED the command's stdout. Each quoted object
is paired with the printed line of the same "name" (else the first line).
Every key the doc quotes must be printed with the same value: a number within
half a unit of the doc's last digit (at least a millionth of its size), a
string equal, or, where the doc shortened it with "...", equal around that.
Keys the doc leaves out are not checked ("shortened here"). Exit 0 when all
agree, 1 with one line a difference on stderr.
"""
import json
import re
import sys


def number_tolerance(text):
    m = re.search(r"\.(\d+)", text)
    decimals = len(m.group(1)) if m and "e" not in text.lower() else 0
    return max(0.5 * 10.0 ** -decimals, 1e-6 * abs(float(text)))


def compare(path, quoted, printed, quoted_text, out):
    if isinstance(quoted, bool) or quoted is None:
        if quoted != printed:
            out.append(f"{path}: the doc quotes {json.dumps(quoted)}, the program prints {json.dumps(printed)}")
        return
    if isinstance(quoted, (int, float)):
        if isinstance(printed, bool) or not isinstance(printed, (int, float)):
            out.append(f"{path}: the doc quotes {quoted}, the program prints {json.dumps(printed)}")
        elif abs(printed - quoted) > number_tolerance(quoted_text.get(path, repr(quoted))):
            out.append(f"{path}: the doc quotes {quoted_text.get(path, quoted)}, the program prints {printed}")
        return
    if isinstance(quoted, str):
        ok = isinstance(printed, str) and (
            printed == quoted
            or ("..." in quoted and printed.startswith(quoted.split("...")[0])
                and printed.endswith(quoted.split("...")[-1])))
        if not ok:
            out.append(f"{path}: the doc quotes {json.dumps(quoted)}, the program prints {json.dumps(printed)}")
        return
    if isinstance(quoted, list):
        if not isinstance(printed, list) or len(printed) != len(quoted):
            out.append(f"{path}: the doc quotes {json.dumps(quoted)}, the program prints {json.dumps(printed)}")
            return
        for i, (q, p) in enumerate(zip(quoted, printed)):
            compare(f"{path}[{i}]", q, p, quoted_text, out)
        return
    if not isinstance(printed, dict):
        out.append(f"{path}: the doc quotes an object, the program prints {json.dumps(printed)}")
        return
    for key, value in quoted.items():
        if key not in printed:
            out.append(f"{path}.{key}: the doc quotes it, the program prints none")
        else:
            compare(f"{path}.{key}", value, printed[key], quoted_text, out)


def number_texts(line, path="", into=None):
    """Each number's text as the doc wrote it, by its path: the decimals it quotes set the tolerance."""
    into = {} if into is None else into

    def walk(value, at):
        if isinstance(value, dict):
            for k, v in value.items():
                walk(v, f"{at}.{k}")
        elif isinstance(value, list):
            for i, v in enumerate(value):
                walk(v, f"{at}[{i}]")
        elif isinstance(value, str) and value.startswith("\x00"):
            into[at] = value[1:]

    # Numbers parsed as their own text, so that 0.50 keeps its two decimals.
    walk(json.loads(line, parse_float=lambda t: "\x00" + t, parse_int=lambda t: "\x00" + t), path)
    return into


def main():
    quoted_lines = [l.strip() for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
    printed = []
    for l in open(sys.argv[2], encoding="utf-8"):
        try:
            printed.append(json.loads(l))
        except ValueError:
            pass
    differences = []
    for line in quoted_lines:
        try:
            quoted = json.loads(line)
        except ValueError as e:
            differences.append(f"the quoted line is no JSON ({e}): {line[:80]}")
            continue
        name = quoted.get("name") if isinstance(quoted, dict) else None
        match = [p for p in printed if isinstance(p, dict) and name is not None and p.get("name") == name]
        if not match and name is None and printed:
            match = printed[:1]
        if not match:
            differences.append(f"the program printed no line for {name or 'the quoted line'}")
            continue
        compare(name or "", quoted, match[0], number_texts(line, name or ""), differences)
    for d in differences:
        print(d, file=sys.stderr)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
