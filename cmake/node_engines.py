#!/usr/bin/env python3
"""Checks that a Node.js version satisfies the `engines.node` range of every
package an npm lockfile pins.

    node_engines.py --node VERSION LOCKFILE...

Prints one line per package whose range the version does not satisfy (and
one per range it cannot read) and exits 1 if there is any; exits 0 and
prints nothing when every package admits the version. setup.sh runs it on
the machine's own node; a test runs it on the Node.js that Debian 12 ships.

Ranges are npm's: comparators (`>=18`, `<21.0.0`, `=1.2.3`, a bare version)
joined by spaces, alternatives joined by `||`, caret and tilde ranges, x-ranges
(`18.x`, `*`) and hyphen ranges (`1.2 - 2`). Prerelease tags are not used by
any lockfile here and are refused as unreadable.
"""

import argparse
import json
import re
import sys

_PART = r"(?:0|[1-9][0-9]*|[xX*])"
_VERSION = re.compile(rf"^v?({_PART})(?:\.({_PART})(?:\.({_PART}))?)?$")


class RangeError(ValueError):
    pass


def parse_partial(text):
    """'18.2' -> [18, 2, None]; 'x' parts and missing parts are None."""
    m = _VERSION.match(text)
    if not m:
        raise RangeError(f"not a version: {text!r}")
    parts = []
    for p in m.groups():
        parts.append(None if p is None or p in "xX*" else int(p))
    # A wildcard makes every later part a wildcard too (1.x.3 means 1.x).
    if None in parts:
        first = parts.index(None)
        parts[first:] = [None] * (3 - first)
    return parts


def parse_version(text):
    parts = parse_partial(text.strip())
    if None in parts:
        raise RangeError(f"not a full version: {text!r}")
    return tuple(parts)


def _floor(parts):
    return tuple(p if p is not None else 0 for p in parts)


def _bump(parts):
    """The first version above every version the partial one covers: 1.2 -> 1.3.0."""
    known = [p for p in parts if p is not None]
    if not known:
        return None
    bumped = known[:-1] + [known[-1] + 1]
    return tuple(bumped + [0] * (3 - len(bumped)))


def _comparators(token):
    """One comparator token -> list of (operator, version) pairs, all required."""
    m = re.match(r"^(>=|<=|>|<|=|\^|~>?)?\s*(.+)$", token)
    op, rest = m.group(1) or "", m.group(2)
    parts = parse_partial(rest)
    if parts[0] is None:
        return [] if op in ("", "=", ">=", "<=", "^", "~", "~>") else [("<", (0, 0, 0))]
    if op == "^":
        # The left-most non-zero part may not change.
        major, minor, patch = parts
        if major != 0 or minor is None:
            upper = (major + 1, 0, 0)
        elif minor != 0 or patch is None:
            upper = (0, minor + 1, 0)
        else:
            upper = (0, 0, patch + 1)
        return [(">=", _floor(parts)), ("<", upper)]
    if op in ("~", "~>"):
        upper = (parts[0] + 1, 0, 0) if parts[1] is None else (parts[0], parts[1] + 1, 0)
        return [(">=", _floor(parts)), ("<", upper)]
    if None in parts:
        # An x-range: '18' or '=18' is >=18.0.0 <19.0.0; '>18' is >=19.0.0; '<=18' is <19.0.0.
        lower, upper = _floor(parts), _bump(parts)
        return {"": [(">=", lower), ("<", upper)], "=": [(">=", lower), ("<", upper)],
                ">=": [(">=", lower)], ">": [(">=", upper)],
                "<": [("<", lower)], "<=": [("<", upper)]}[op]
    return [(op or "=", tuple(parts))]


def parse_range(text):
    """A range -> list of alternatives, each a list of (operator, version) pairs."""
    alternatives = []
    for alternative in text.split("||"):
        alternative = alternative.strip()
        hyphen = re.match(r"^(\S+)\s+-\s+(\S+)$", alternative)
        if hyphen:
            low, high = parse_partial(hyphen.group(1)), parse_partial(hyphen.group(2))
            upper = [("<=", tuple(high))] if None not in high else ([("<", _bump(high))] if _bump(high) else [])
            alternatives.append([(">=", _floor(low))] + upper)
            continue
        # npm allows a space between an operator and its version: '>= 18'.
        tokens = re.findall(r"(?:>=|<=|>|<|=|\^|~>?)?\s*[^\s<>=^~]+", alternative)
        if "".join(tokens).replace(" ", "") != alternative.replace(" ", ""):
            raise RangeError(f"cannot read the range {text!r}")
        pairs = []
        for token in tokens:
            pairs += _comparators(token.strip())
        alternatives.append(pairs)
    return alternatives


_OPS = {">=": lambda a, b: a >= b, ">": lambda a, b: a > b, "<=": lambda a, b: a <= b,
        "<": lambda a, b: a < b, "=": lambda a, b: a == b}


def satisfies(version, range_text):
    v = parse_version(version) if isinstance(version, str) else version
    return any(all(_OPS[op](v, bound) for op, bound in alt) for alt in parse_range(range_text))


def misfits(version, lockfile):
    """The lines that say which packages of LOCKFILE do not admit VERSION."""
    with open(lockfile, encoding="utf-8") as f:
        lock = json.load(f)
    lines = []
    for name, package in sorted(lock.get("packages", {}).items()):
        wanted = (package.get("engines") or {}).get("node") if isinstance(package.get("engines"), dict) else None
        if not wanted:
            continue
        label = name.removeprefix("node_modules/") or "(the project itself)"
        try:
            if not satisfies(version, wanted):
                lines.append(f"{lockfile}: {label} {package.get('version', '')} needs Node.js {wanted}")
        except RangeError as e:
            lines.append(f"{lockfile}: {label}: {e}")
    return lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--node", required=True, help="the Node.js version, as `node --version` prints it")
    parser.add_argument("lockfiles", nargs="+")
    args = parser.parse_args(argv)
    try:
        version = parse_version(args.node)
    except RangeError as e:
        print(f"node_engines.py: --node: {e}", file=sys.stderr)
        return 2
    lines = []
    for lockfile in args.lockfiles:
        try:
            lines += misfits(version, lockfile)
        except (OSError, ValueError) as e:
            print(f"node_engines.py: {lockfile}: {e}", file=sys.stderr)
            return 2
    for line in lines:
        print(line)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
