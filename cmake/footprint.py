#!/usr/bin/env python3
"""Footprint of the flash image: flash and RAM use, the stack reserved, and the
worst-case stack depth over the call graph.

The call graph and each function's frame come from the linked image itself
(the Thumb disassembly), so library helpers count as much as our own code:
a frame is what a function's prologue pushes and subtracts from sp; an edge
is a bl, a tail branch to another function, or a jump through a literal (the
interrupt stubs). Indirect calls through a register are resolved from the
table below; an indirect call the table does not know fails the report rather
than being left out.

The worst case is the deepest path from Reset_Handler plus the deepest
exception handler on top of it, with the 32 bytes (plus 4 of alignment) that
exception entry stacks. All interrupts run at the same priority, so handlers
do not nest.
"""
import argparse
import re
import subprocess
import sys
from collections import defaultdict

# Calls through a function pointer: caller -> the functions it can reach.
INDIRECT_CALLS = {
    "StrFormatPrintf": ["DbgConsole_PrintCallback"],
    # The LPUART interrupt entries call a stored routine that nothing stores.
    "LPUART0_DriverIRQHandler": [],
    "LPUART1_DriverIRQHandler": [],
    # The run-time start calls static constructors (none exist) and main.
    "tdr71x_runtime_start": [],
}

# A failed check reports through the console, whose own checks call the
# assertion hook again. Those checks hold while a report is printed (the
# console is open and its arguments are the report's own), so the report path
# is counted once and its way back into the hook is not followed.
REPORT_HOOK = "__aeabi_assert"

EXCEPTION_FRAME = 32 + 4  # eight stacked words and the alignment word

GOALS = {"flash": 6 * 1024, "ram": 128, "stack_depth": 512}


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def demangle(objdump, names):
    cxxfilt = objdump.replace("objdump", "c++filt")
    out = run(cxxfilt, *names) if names else ""
    return dict(zip(names, out.splitlines()))


def parse_sections(readelf, elf):
    """Name -> (address, size, flags) of every allocated section."""
    sections = {}
    for line in run(readelf, "-SW", elf).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m and "A" in m.group(4):
            sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), m.group(4))
    return sections


def parse_functions(objdump, elf):
    """Function name -> (frame bytes, callees, indirect?) from the disassembly."""
    text = run(objdump, "-d", "--no-show-raw-insn", elf)
    functions = {}
    addresses = {}
    words = {}
    current = None
    for line in text.splitlines():
        head = re.match(r"^([0-9a-f]+) <([^>]+)>:$", line)
        if head:
            current = head.group(2)
            addresses[int(head.group(1), 16)] = current
            functions[current] = {"frame": 0, "calls": set(), "indirect": False, "literal_regs": {}}
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not m or current is None:
            continue
        addr, op, args = int(m.group(1), 16), m.group(2), m.group(3)
        f = functions[current]
        if op == ".word":
            words[addr] = int(args.split()[0], 16)
        elif op == "push":
            regs = args.strip("{}").split(",")
            f["frame"] += 4 * len([r for r in regs if r.strip()])
        elif op == "sub" and args.startswith("sp"):
            imm = re.search(r"#(\d+)", args)
            if imm:
                f["frame"] += int(imm.group(1))
        elif op == "bl":
            target = re.search(r"<([^>+]+)>", args)
            if target:
                f["calls"].add(target.group(1))
        elif op in ("b", "b.n", "b.w"):
            target = re.search(r"<([^>+]+)>", args)
            if target and target.group(1) != current:
                f["calls"].add(target.group(1))
        elif op == "ldr":
            lit = re.match(r"(r\d+), \[pc, #\d+\]\s+@ \(([0-9a-f]+)", args)
            if lit:
                f["literal_regs"][lit.group(1)] = int(lit.group(2), 16)
        elif op in ("blx", "bx"):
            reg = args.split()[0]
            if reg == "lr":
                continue
            if reg in f["literal_regs"]:
                f.setdefault("jumps", []).append(f["literal_regs"][reg])
            else:
                f["indirect"] = True
    for f in functions.values():
        for literal in f.pop("jumps", []):
            target = addresses.get(words.get(literal, 0) & ~1)
            if target:
                f["calls"].add(target)
        del f["literal_regs"]
    return functions


def vector_handlers(objdump, elf, functions):
    """Names of the handlers the vector table points at (words 2 to 47)."""
    dump = run(objdump, "-s", "-j", ".isr_vector", elf)
    data = b""
    for line in dump.splitlines():
        m = re.match(r"^ ([0-9a-f]{4}) ((?:[0-9a-f]{8} ?){1,4})", line)
        if m:
            data += bytes.fromhex(m.group(2).replace(" ", ""))
    entries = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
    by_address = {}
    for line in run(objdump.replace("objdump", "nm"), elf).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in functions:
            by_address.setdefault(int(parts[0], 16), parts[2])
    return sorted({by_address[e & ~1] for e in entries[2:] if e and (e & ~1) in by_address})


def deepest(functions, root, demangled, follow_report):
    """Deepest stack use from `root`, and the path that reaches it; with
    `follow_report`, a failed check may be reported from any point."""
    memo = {}

    def visit(name, stack, in_report):
        if name == REPORT_HOOK:
            if in_report or not follow_report:
                return 0, []
            # The report starts a path of its own above whatever called the hook.
            stack, in_report = frozenset(), True
        if name in stack:
            raise SystemExit(f"footprint: recursion through {demangled.get(name, name)}: stack depth unbounded")
        key = (name, in_report)
        if key in memo:
            return memo[key]
        f = functions.get(name)
        if f is None:
            raise SystemExit(f"footprint: {name} is called but not in the image")
        base = demangled.get(name, name).split("(")[0]
        callees = set(f["calls"])
        if f["indirect"]:
            if base not in INDIRECT_CALLS:
                raise SystemExit(f"footprint: {demangled.get(name, name)} calls through a pointer the report does not know")
            known = {demangled.get(n, n).split("(")[0]: n for n in functions}
            callees |= {known[c] for c in INDIRECT_CALLS[base] if c in known}
        best, best_path = 0, []
        for callee in sorted(callees):
            depth, path = visit(callee, stack | {name}, in_report)
            if depth > best:
                best, best_path = depth, path
        memo[key] = (f["frame"] + best, [name] + best_path)
        return memo[key]

    return visit(root, frozenset(), False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    parser.add_argument("--readelf", default="arm-none-eabi-readelf")
    args = parser.parse_args()

    sections = parse_sections(args.readelf, args.elf)
    flash = sum(size for addr, size, _ in sections.values() if addr < 0x1FFFE000)
    data = sections.get(".data", (0, 0, ""))[1]
    flash += data  # the initial values of .data live in flash
    bss = sections.get(".bss", (0, 0, ""))[1]
    stack = sections.get(".stack", (0, 0, ""))[1]

    functions = parse_functions(args.objdump, args.elf)
    demangled = demangle(args.objdump, sorted(functions))
    handlers = vector_handlers(args.objdump, args.elf, functions)

    def worst(follow_report):
        fg = deepest(functions, "Reset_Handler", demangled, follow_report)
        isr = (0, [])
        for h in handlers:
            if h != "Reset_Handler":
                isr = max(isr, deepest(functions, h, demangled, follow_report), key=lambda d: d[0])
        return fg[0] + EXCEPTION_FRAME + isr[0], fg, isr

    def show(path):
        return " -> ".join(f"{demangled.get(n, n).split('(')[0]} ({functions[n]['frame']})" for n in path)

    def verdict(value, goal):
        return "within the goal" if value <= goal else f"over the goal by {value - goal}"

    print(f"flash used:        {flash:6d} bytes of {GOALS['flash']} ({verdict(flash, GOALS['flash'])})")
    print(f"RAM data + bss:    {data + bss:6d} bytes ({data} + {bss}; goal {GOALS['ram']}: {verdict(data + bss, GOALS['ram'])})")
    print(f"stack reserved:    {stack:6d} bytes")
    for follow, title in ((False, "worst stack depth, checks holding"), (True, "worst stack depth, a check failing at the deepest point")):
        total, (fg, fg_path), (isr, isr_path) = worst(follow)
        print(f"{title}: {total} bytes (goal {GOALS['stack_depth']}: {verdict(total, GOALS['stack_depth'])})")
        print(f"  foreground {fg}: {show(fg_path)}")
        print(f"  + exception entry {EXCEPTION_FRAME}")
        print(f"  + handler {isr}: {show(isr_path)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
