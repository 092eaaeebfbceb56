#!/usr/bin/env python3
"""The SVD description generated from the device model against the firmware's
register layer: two sources written independently must agree on every block,
base address, register offset, width and array. The layer's struct layouts are
read from device/TDR71X.h and CMSIS/core_cm0plus.h and laid out here, each
offset checked against the header's own static_asserts (which the compiler
checks). Then the file is validated against the SVD schema subset
(tests/system/svd.xsd) with xmllint.

  svd_test.py TDR71X.svd
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADERS = ["device/TDR71X.h", "CMSIS/core_cm0plus.h"]
SIZES = {"reg32_t": 4, "reg8_t": 1, "uint8_t": 1}

failures = []


def fail(message):
    failures.append(message)


def number(text):
    return int(text.rstrip("UL"), 0)


def register_layer():
    """{block: (base, struct size, {register: (offset, width, count)})} as the headers declare it."""
    text = ""
    for header in HEADERS:
        with open(os.path.join(ROOT, header)) as f:
            text += re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    asserted = {(m[0], m[1]): number(m[2])
                for m in re.findall(r"static_assert\(offsetof\((\w+), (\w+)\) == (\w+)\);", text)}
    sizes = {m[0]: number(m[1]) for m in re.findall(r"static_assert\(sizeof\((\w+)\) == (\w+)\);", text)}
    structs = {}
    for name, body in re.findall(r"struct (\w+)\s*\{(.*?)\};", text, flags=re.S):
        offset, registers = 0, {}
        for line in filter(None, (l.strip() for l in body.splitlines())):
            m = re.fullmatch(r"(\w+) (\w+)(?:\[(\w+)\])?;", line)
            if not m or m[1] not in SIZES:
                fail(f"{name}: cannot lay out the member \"{line}\"")
                continue
            size, count = SIZES[m[1]], number(m[3]) if m[3] else 1
            offset = (offset + size - 1) // size * size
            if not m[2].startswith("RESERVED"):
                registers[m[2]] = (offset, 8 * size, count)
                if asserted.get((name, m[2])) != offset:
                    fail(f"{name}.{m[2]}: laid out at {offset:#x}, the header asserts {asserted.get((name, m[2]))}")
            offset += size * count
        if sizes.get(name) != offset:
            fail(f"{name}: {offset:#x} bytes laid out, the header asserts {sizes.get(name)}")
        structs[name] = (offset, registers)
    bases = {m[0]: number(m[1]) for m in re.findall(r"#define (\w+)_BASE \((\w+)\)", text)}
    blocks = {}
    for block, struct, base in re.findall(r"#define (\w+) TDR71X_BLOCK\((\w+), (\w+)_BASE\)", text):
        size, registers = structs[struct]
        blocks[block] = (bases[base], size, registers)
    if len(blocks) < 18:
        fail(f"only {len(blocks)} blocks found in the headers: {sorted(blocks)}")
    return blocks


def described(svd):
    """{block: (base, size, {register: (offset, width, count, increment, fields)})} as the SVD file has it."""
    blocks = {}
    for p in ET.parse(svd).getroot().find("peripherals"):
        registers = {}
        for r in p.find("registers"):
            name = r.findtext("name").removesuffix("[%s]")
            fields = [(f.findtext("name"), number(f.findtext("bitOffset")), number(f.findtext("bitWidth")),
                       f.findtext("access"), f.findtext("modifiedWriteValues"), f.findtext("readAction"),
                       f.findtext("description") or "")
                      for f in r.iter("field")]
            registers[name] = (number(r.findtext("addressOffset")), number(r.findtext("size")),
                               number(r.findtext("dim") or "1"), number(r.findtext("dimIncrement") or "0"),
                               number(r.findtext("resetValue")), fields)
        blocks[p.findtext("name")] = (number(p.findtext("baseAddress")), number(p.find("addressBlock").findtext("size")),
                                      registers)
    return blocks


def compare(layer, svd):
    if set(layer) != set(svd):
        fail(f"blocks only in the header: {sorted(set(layer) - set(svd))}, only in the SVD: {sorted(set(svd) - set(layer))}")
    for block in sorted(set(layer) & set(svd)):
        base, size, registers = layer[block]
        svd_base, svd_size, svd_registers = svd[block]
        if base != svd_base:
            fail(f"{block}: base {base:#010x} in the header, {svd_base:#010x} in the SVD")
        if size > svd_size:
            fail(f"{block}: {size:#x} bytes in the header, the SVD's block has {svd_size:#x}")
        for name, (offset, width, count) in registers.items():
            if name not in svd_registers:
                fail(f"{block} {name}: in the header, not in the SVD")
                continue
            svd_offset, svd_width, dim, increment, _, _ = svd_registers[name]
            if (offset, width, count) != (svd_offset, svd_width, dim) or (count > 1 and increment != width // 8):
                fail(f"{block} {name}: offset {offset:#x}, {width} bits, {count} elements in the header; "
                     f"{svd_offset:#x}, {svd_width} bits, {dim} elements {increment} bytes apart in the SVD")
        # What the header does not name sits in its reserved gaps, not across a register it names.
        for name, (svd_offset, svd_width, dim, increment, _, _) in svd_registers.items():
            first, end = svd_offset, svd_offset + (dim - 1) * increment + svd_width // 8
            if end > svd_size:
                fail(f"{block} {name}: ends at {end:#x}, past the block's {svd_size:#x} bytes")
            for other, (offset, width, count) in registers.items():
                if other != name and first < offset + count * width // 8 and offset < end:
                    fail(f"{block} {name}: overlaps {other} of the header")


def check_fields(svd):
    for block, (_, _, registers) in svd.items():
        for name, (_, width, _, _, reset, fields) in registers.items():
            taken = 0
            for field, shift, bits, *_ in fields:
                mask = ((1 << bits) - 1) << shift
                if shift + bits > width or taken & mask:
                    fail(f"{block} {name} {field}: bits {shift}..{shift + bits - 1} outside the register or overlapping")
                taken |= mask
            if reset >> width:
                fail(f"{block} {name}: reset value {reset:#x} wider than {width} bits")
    # What the hardware documents, spot-checked: flags a written 1 clears, a reset value, a read-only ID.
    lpuart = svd["LPUART0"][2]
    flags = {f[0]: f for f in lpuart["STAT"][5]}
    for flag in ("IDLE", "OR", "RXEDGIF"):
        if flags.get(flag, (None,) * 7)[3:5] != ("read-write", "oneToClear"):
            fail(f"LPUART0 STAT {flag}: not a flag a written 1 clears: {flags.get(flag)}")
    # What the model only stores says so, and why; what it models does not.
    baud = {f[0]: f for f in lpuart["BAUD"][5]}
    if baud.get("MATCFG", ("",) * 7)[6] != "Stored only: address matching is not modelled":
        fail(f"LPUART0 BAUD MATCFG: no stored-only description: {baud.get('MATCFG')}")
    if "Stored only" in baud.get("SBR", ("",) * 7)[6]:
        fail(f"LPUART0 BAUD SBR: described as stored only: {baud.get('SBR')}")
    if lpuart["BAUD"][4] != 0x0F000004:
        fail(f"LPUART0 BAUD: reset value {lpuart['BAUD'][4]:#x}, not 0x0F000004")
    cpuid = svd["SCB"][2]["CPUID"]
    if cpuid[4] >> 4 & 0xFFF != 0xC60 or any(f[3] != "read-only" for f in cpuid[5]):
        fail(f"SCB CPUID: not a read-only Cortex-M0+ part number: {cpuid}")


def main(svd_file):
    layer = register_layer()
    # The schema first: what it accepts can be read.
    schema = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(ROOT, "tests/system/svd.xsd"), svd_file],
                            capture_output=True, text=True)
    if schema.returncode != 0:
        fail("the schema refuses it: " + schema.stderr.strip()[-2000:])
    else:
        svd = described(svd_file)
        compare(layer, svd)
        check_fields(svd)
    for f in failures:
        print(f"svd_test: FAIL: {f}", file=sys.stderr)
    if failures:
        sys.exit(1)
    checked = sum(len(r) for _, _, r in layer.values())
    print(f"svd_test: {len(layer)} blocks, {checked} registers of the header agree with {svd_file}; the schema accepts it")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
