#!/usr/bin/env python3
"""The firmware's register masks against the device model's fields. The
firmware keeps its own masks and shifts (the defines of its register headers,
drivers and board files, the drivers' flag, interrupt-enable and clock-gate
enumerations), the model declares every field once; the two are written
apart and must agree on each field's name, position and width. The model's
declarations are read from the SVD description generated from them.

Every define whose name starts with a block's name (LPUART_, RTC_, SIM_,
SysTick_, ...) and whose value is a number is checked, and one that cannot be
matched to a register and its fields is a failure too, so a new mask cannot
slip past unchecked. Then each disagreement of SEEDS, made in a copy of the
sources, must be caught.

  firmware_masks_test.py TDR71X.svd
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE_DIRS = ["device", "CMSIS", "drivers", "component", "utilities", "application"]

# Defines whose name says less than their fields do: name -> (group, register, fields).
MASKS_OF_FIELDS = {
    "LPUART_STAT_CLEARABLE_FLAGS": ("LPUART", "STAT", ["LBKDIF", "RXEDGIF", "IDLE", "OR", "NF", "FE", "PF", "MA1F", "MA2F"]),
    "SIM_SOPT5_LPUART0_SRC_MASK": ("SIM", "SOPT5", ["LPUART0TXSRC", "LPUART0RXSRC"]),
}
# Defines that are values: name -> (group, register, the field they are a value of; None: a whole
# register's value, which may set the bits of its fields only).
VALUES = {
    "LCD_GCR_SETUP": ("LCD", "GCR", None),
    "SIM_LPUART0SRC_IRC48M": ("SIM", "SOPT2", "LPUART0SRC"),
}
# Enumerations of masks: enum -> (group, register, {enumerator: field}); every enumerator is a field's mask.
MASK_ENUMS = {
    "_lpuart_flags": ("LPUART", "STAT", {
        "kLPUART_TxDataRegEmptyFlag": "TDRE", "kLPUART_TransmissionCompleteFlag": "TC",
        "kLPUART_RxDataRegFullFlag": "RDRF", "kLPUART_IdleLineFlag": "IDLE", "kLPUART_RxOverrunFlag": "OR",
        "kLPUART_NoiseErrorFlag": "NF", "kLPUART_FramingErrorFlag": "FE", "kLPUART_ParityErrorFlag": "PF",
        "kLPUART_LinBreakFlag": "LBKDIF", "kLPUART_RxActiveEdgeFlag": "RXEDGIF", "kLPUART_RxActiveFlag": "RAF",
        "kLPUART_DataMatch1Flag": "MA1F", "kLPUART_DataMatch2Flag": "MA2F"}),
    "_lpuart_interrupt_enable": ("LPUART", "CTRL", {
        "kLPUART_TxDataRegEmptyInterruptEnable": "TIE", "kLPUART_TransmissionCompleteInterruptEnable": "TCIE",
        "kLPUART_RxDataRegFullInterruptEnable": "RIE", "kLPUART_IdleLineInterruptEnable": "ILIE",
        "kLPUART_RxOverrunInterruptEnable": "ORIE", "kLPUART_NoiseErrorInterruptEnable": "NEIE",
        "kLPUART_FramingErrorInterruptEnable": "FEIE", "kLPUART_ParityErrorInterruptEnable": "PEIE"}),
}
# Enumerations of field values: enum -> (group, register, fields); each value sets only their bits
# (one field: fits its width; several: their bits in place).
VALUE_ENUMS = {
    "_smc_power_mode_protection": ("SMC", "PMPROT", ["AVLLS", "ALLS", "AVLP"], "bits"),
    "_lpuart_parity_mode": ("LPUART", "CTRL", ["PT", "PE"], "bits"),
    "_lpuart_stop_bit_count": ("LPUART", "BAUD", ["SBNS"], "value"),
    "_lpuart_idle_type_select": ("LPUART", "CTRL", ["ILT"], "value"),
    "_lpuart_idle_config": ("LPUART", "CTRL", ["IDLECFG"], "value"),
    "_mcglite_clkout_src": ("MCG", "C1", ["CLKS"], "value"),
    "_mcglite_lirc_mode": ("MCG", "C2", ["IRCS"], "value"),
    "_mcglite_lirc_div": ("MCG", "MC", ["LIRC_DIV2"], "value"),
    "_port_mux": ("PORT", "PCR", ["MUX"], "value"),
}
# The clock gates: kCLOCK_<Name> = (SIM register offset << 16) | bit; the field there has the gate's name.
GATE_ENUM = "_clock_ip_name"
GATE_NAMES = {"Sai0": "I2S", "Slcd0": "SLCD"}  # the firmware's name -> the model's, where they differ
GATE_SENTINELS = {"kCLOCK_IpInvalid"}

# Disagreements seeded in a copy of the sources: (file, text, replacement, what the failure names).
SEEDS = [
    ("drivers/vrl_lpuart.cpp", "LPUART_STAT_TDRE_MASK (0x00800000U)", "LPUART_STAT_TDRE_MASK (0x00400000U)",
     "LPUART_STAT_TDRE_MASK is 0x00400000"),
    ("drivers/vrl_lpuart.cpp", "LPUART_BAUD_OSR_SHIFT (24U)", "LPUART_BAUD_OSR_SHIFT (23U)",
     "LPUART_BAUD_OSR_SHIFT is 23"),
    ("drivers/vrl_lpuart.cpp", "LPUART_CTRL_IDLECFG_MASK (0x00000700U)", "LPUART_CTRL_IDLECFG_MASK (0x00000300U)",
     "LPUART_CTRL_IDLECFG_MASK is 0x00000300"),
    ("drivers/vrl_rtc.h", "RTC_CR_OSCE_MASK", "RTC_CR_OSCX_MASK", "RTC_CR_OSCX_MASK: RTC CR has no field OSCX"),
    ("drivers/vrl_lpuart.cpp", "LPUART_STAT_MSBF_MASK", "LPUART_STATUS_MSBF_MASK",
     "LPUART_STATUS_MSBF_MASK: LPUART has no register STATUS"),
    ("drivers/vrl_lpuart.h", "kLPUART_RxOverrunFlag = 0x00080000U", "kLPUART_RxOverrunFlag = 0x00040000U",
     "kLPUART_RxOverrunFlag is 0x00040000"),
    ("drivers/vrl_lpuart.h", "kLPUART_ParityErrorInterruptEnable = 0x01000000U",
     "kLPUART_ParityErrorInterruptEnable = 0x01000000U,\n    kLPUART_WakeInterruptEnable = 0x00000008U",
     "kLPUART_WakeInterruptEnable: not a known member of _lpuart_interrupt_enable"),
    ("drivers/vrl_clock.h", "kCLOCK_Lpuart0 = 0x10380014U", "kCLOCK_Lpuart0 = 0x10380015U",
     "kCLOCK_Lpuart0: SIM SCGC5 bit 21 is LPUART1"),
    ("application/slcd_low_power/main.cpp", "SMC_PMCTRL_STOPM_VLLS (0x04U)", "SMC_PMCTRL_STOPM_VLLS (0x08U)",
     "SMC_PMCTRL_STOPM_VLLS is 0x08, beyond STOPM"),
    ("CMSIS/core_cm0plus.h", "SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)", "SysTick_CTRL_COUNTFLAG_Msk (1UL << 15)",
     "SysTick_CTRL_COUNTFLAG_Msk is 0x00008000"),
    ("application/hello_world/pin_mux.cpp", "PORT_PCR_MUX_MASK (0x700U)", "PORT_PCR_MUX_MASK (0x300U)",
     "PORT_PCR_MUX_MASK is 0x00000300"),
]


def model_fields(svd_file):
    """{group: {register: {field: (offset, width)}}}; a group is a block's groupName (LPUART for both)."""
    groups = {}
    for p in ET.parse(svd_file).getroot().find("peripherals"):
        registers = {}
        for r in p.find("registers"):
            name = r.findtext("name").removesuffix("[%s]")
            registers[name] = {f.findtext("name"): (int(f.findtext("bitOffset")), int(f.findtext("bitWidth")))
                               for f in r.iter("field")}
        groups.setdefault(p.findtext("groupName"), registers)
    return groups


def number(text):
    """A define's value: a literal or (1UL << n), as the firmware writes them; None for anything else."""
    text = text.strip()
    while text.startswith("(") and text.endswith(")"):
        text = text[1:-1].strip()
    literal = r"(0[xX][0-9A-Fa-f]+|\d+)[uUlL]*"
    m = re.fullmatch(literal, text)
    if m:
        return int(m[1], 0)
    m = re.fullmatch(literal + r"\s*<<\s*" + literal, text)
    return int(m[1], 0) << int(m[2], 0) if m else None


def mask(field):
    offset, width = field
    return ((1 << width) - 1) << offset


def sources():
    """{path relative to the root: text without comments} of every firmware source."""
    found = {}
    for top in SOURCE_DIRS:
        for directory, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp", ".c")):
                    path = os.path.join(directory, name)
                    with open(path) as f:
                        found[os.path.relpath(path, ROOT)] = f.read()
    return found


def without_comments(text):
    return re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", "", text, flags=re.S))


class Check:
    def __init__(self, model):
        self.model = model
        self.failures = []
        self.checked = 0

    def fail(self, where, message):
        self.failures.append(f"{where}: {message}")

    def register_of(self, name):
        """The group, the register and the rest of a define's name: LPUART_CTRL_TE_MASK -> LPUART, CTRL, [TE, MASK]."""
        for group in sorted(self.model, key=len, reverse=True):
            if name.startswith(group + "_"):
                words = name[len(group) + 1:].split("_")
                return group, words[0], words[1:]
        return None

    def fields_named(self, group, register, words):
        """The fields the words name: one field (LIRC_DIV2), several (PT_PE), or a run (PORTB_TO_PORTE)."""
        fields = self.model[group][register]
        whole = "_".join(words)
        if whole in fields:
            return [whole]
        if len(words) == 3 and words[1] == "TO" and words[0] in fields and words[2] in fields:
            names = list(fields)
            first, last = sorted((names.index(words[0]), names.index(words[2])))
            return names[first:last + 1]
        if len(words) > 1 and all(w in fields for w in words):
            return words
        return None

    def define(self, where, name, value):
        if name in MASKS_OF_FIELDS:
            self.checked += 1
            self.expect_mask(where, name, value, *MASKS_OF_FIELDS[name])
            return
        if name in VALUES:
            self.checked += 1
            group, register, field = VALUES[name]
            if field is None:
                self.expect_within(where, name, value, group, register, None)
            else:
                self.expect_within(where, name, value << self.model[group][register][field][0], group, register,
                                   [field], shown=value)
            return
        found = self.register_of(name)
        if not found:
            return  # not a register's: a frequency, a size, a board setting
        group, register, words = found
        if not words:
            return  # a base address (svd_test.py checks those)
        if register not in self.model[group]:
            self.fail(where, f"{name}: {group} has no register {register}")
            return
        self.checked += 1
        suffix = words[-1] if words else ""
        if suffix in ("MASK", "Msk"):
            fields = self.fields_named(group, register, words[:-1])
            if fields is None:
                self.fail(where, f"{name}: {group} {register} has no field {'_'.join(words[:-1])}")
            else:
                self.expect_mask(where, name, value, group, register, fields)
        elif suffix in ("SHIFT", "Pos"):
            field = self.model[group][register].get("_".join(words[:-1]))
            if field is None:
                self.fail(where, f"{name}: {group} {register} has no field {'_'.join(words[:-1])}")
            elif value != field[0]:
                self.fail(where, f"{name} is {value}, the model's {group} {register} {'_'.join(words[:-1])} "
                                 f"starts at bit {field[0]}")
        else:
            # A value of a field (STOPM_VLLS), or a mask of several named without a suffix (ERCLKEN_EREFSTEN).
            fields = self.fields_named(group, register, words)
            if fields is not None:
                self.expect_mask(where, name, value, group, register, fields)
                return
            for cut in range(len(words) - 1, 0, -1):
                field = "_".join(words[:cut])
                if field in self.model[group][register]:
                    self.expect_within(where, name, value << self.model[group][register][field][0], group, register,
                                       [field], shown=value)
                    return
            self.fail(where, f"{name}: no field of {group} {register} in its name")

    def expect_mask(self, where, name, value, group, register, fields):
        expected = 0
        for f in fields:
            if f not in self.model[group][register]:
                self.fail(where, f"{name}: {group} {register} has no field {f}")
                return
            expected |= mask(self.model[group][register][f])
        if value != expected:
            self.fail(where, f"{name} is {value:#010x}, the model's {group} {register} {', '.join(fields)} "
                             f"{'is' if len(fields) == 1 else 'are'} {expected:#010x}")

    def expect_within(self, where, name, value, group, register, fields, shown=None):
        names = fields if fields is not None else list(self.model[group][register])
        allowed = 0
        for f in names:
            allowed |= mask(self.model[group][register][f])
        if value & ~allowed:
            self.fail(where, f"{name} is {(value if shown is None else shown):#04x}, beyond "
                             f"{', '.join(names) if fields is not None else 'the fields of ' + group + ' ' + register}")

    def enum(self, where, enum, members):
        self.checked += 1
        if enum in MASK_ENUMS:
            group, register, expected = MASK_ENUMS[enum]
            for member, value in members:
                if member not in expected:
                    self.fail(where, f"{member}: not a known member of {enum} (add it to MASK_ENUMS)")
                else:
                    self.expect_mask(where, member, value, group, register, [expected[member]])
        elif enum in VALUE_ENUMS:
            group, register, fields, kind = VALUE_ENUMS[enum]
            for member, value in members:
                if kind == "value":
                    value <<= self.model[group][register][fields[0]][0]
                self.expect_within(where, member, value, group, register, fields)
        elif enum == GATE_ENUM:
            for member, value in members:
                if member not in GATE_SENTINELS:
                    self.gate(where, member, value)

    def gate(self, where, member, value):
        offset, bit = value >> 16, value & 0xFFFF
        gates = {r: f for r, f in self.model["SIM"].items()
                 if r.startswith("SCGC")}
        register = {0x1034: "SCGC4", 0x1038: "SCGC5", 0x103C: "SCGC6", 0x1040: "SCGC7"}.get(offset)
        if register not in gates:
            self.fail(where, f"{member}: SIM +{offset:#06x} is no clock gate register")
            return
        name = member.removeprefix("kCLOCK_")
        at = [f for f, (o, w) in gates[register].items() if o == bit and w == 1]
        wanted = GATE_NAMES.get(name, name).upper()
        if not at:
            self.fail(where, f"{member}: SIM {register} bit {bit} is no gate of the model's")
        elif at[0] not in (wanted, wanted.rstrip("0")):
            self.fail(where, f"{member}: SIM {register} bit {bit} is {at[0]}")


def check(model, texts):
    """Every register definition of `texts` ({path: source}) against the model: the Check."""
    c = Check(model)
    for path, text in texts.items():
        text = without_comments(text)
        for m in re.finditer(r"^\s*#define\s+(\w+)\s+(.+?)\s*$", text, flags=re.M):
            value = number(m[2])
            if value is not None:
                c.define(path, m[1], value)
        for m in re.finditer(r"enum\s+(\w+)(?:\s*:\s*\w+)?\s*\{(.*?)\}", text, flags=re.S):
            members = []
            for member in filter(None, (x.strip() for x in m[2].split(","))):
                name, _, value = member.partition("=")
                if number(value) is not None:
                    members.append((name.strip(), number(value)))
            if m[1] in MASK_ENUMS or m[1] in VALUE_ENUMS or m[1] == GATE_ENUM:
                c.enum(path, m[1], members)
    return c


def main(svd_file):
    model = model_fields(svd_file)
    texts = sources()
    failures = []
    real = check(model, texts)
    failures += real.failures
    enums = set(MASK_ENUMS) | set(VALUE_ENUMS) | {GATE_ENUM}
    seen = {m for t in texts.values() for m in re.findall(r"enum\s+(\w+)", t)}
    failures += [f"enum {e}: not in the firmware any more" for e in sorted(enums - seen)]
    if real.checked < 60:
        failures.append(f"only {real.checked} definitions found to check: is the scan still reading the sources?")
    for path, text, replacement, expected in SEEDS:
        if text not in texts.get(path, ""):
            failures.append(f"seed: {path} no longer has \"{text}\"")
            continue
        copy = dict(texts)
        copy[path] = copy[path].replace(text, replacement, 1)
        seeded = check(model, copy).failures
        if len(seeded) != 1 or expected not in seeded[0]:
            failures.append(f"seed {path} \"{replacement}\": expected one failure naming \"{expected}\", got {seeded}")
    for f in failures:
        print(f"firmware_masks_test: FAIL: {f}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"firmware_masks_test: {real.checked} masks, shifts, values and enumerations of the firmware agree with "
          f"{svd_file}; {len(SEEDS)} seeded disagreements caught")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
