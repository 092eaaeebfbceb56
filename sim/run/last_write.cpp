/*
 * Puts a register's last write into words. The address of the writing instruction leads to its
 * code in memory, which is decoded and printed as a store; the time, value and location are set
 * before it, and the register's name and write count before those. Where the instruction cannot be
 * read, the line ends at the location.
 */
#include "run/last_write.h"

#include <array>
#include <cstdio>

#include "emu/thumb_decode.h"
#include "text/numbers.h"

namespace tdr71x::run {

namespace {

std::string hex(std::uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string registerName(unsigned r) {
    switch (r) {
        case 13: return "sp";
        case 14: return "lr";
        case 15: return "pc";
        default: return "r" + std::to_string(r);
    }
}

// Bit r stands for register r, lowest first: 0x4010 has bits 4 and 14 set and gives "{r4, lr}".
std::string registerList(std::uint16_t list) {
    std::string out = "{";
    for (unsigned r = 0; r < 16; ++r) {
        if (((static_cast<unsigned>(list) >> r) & 1U) == 0) continue;
        if (out.size() > 1) out += ", ";
        out += registerName(r);
    }
    return out + "}";
}

// A word store has no suffix, so any size other than 1 or 2 gives an empty text.
std::string suffix(std::uint8_t size) { return size == 1 ? "b" : size == 2 ? "h" : ""; }

}  // namespace

std::string storeText(const emu::EmuCore& core, std::uint32_t pc) {
    std::array<std::uint8_t, 4> bytes{};
    if (!core.readMemory(pc, std::span(bytes).first(2))) return {};
    const auto first = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    std::uint16_t second = 0;
    // The second halfword is read on its own, so that a 16-bit instruction in the last two
    // readable bytes can still be decoded. If this read fails, the decoder gets 0 for it.
    if (core.readMemory(pc + 2, std::span(bytes).subspan(2, 2))) second = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    const emu::MemoryAccess m = emu::decodeInstruction(first, second).memory;
    // Loads are turned away here, so the forms below need to spell only stores.
    if (!m.any() || m.load) return "not a store: " + hex(first, 4);
    switch (m.form) {
        case emu::AddressForm::Immediate:
            return "str" + suffix(m.size) + " " + registerName(m.rt) + ", [" + registerName(m.rn) + ", #" +
                   std::to_string(m.imm) + "]";
        case emu::AddressForm::Register:
            return "str" + suffix(m.size) + " " + registerName(m.rt) + ", [" + registerName(m.rn) + ", " +
                   registerName(m.rm) + "]";
        case emu::AddressForm::Stack:
            return "str " + registerName(m.rt) + ", [sp, #" + std::to_string(m.imm) + "]";
        case emu::AddressForm::Multiple: return "stmia " + registerName(m.rn) + "!, " + registerList(m.list);
        case emu::AddressForm::Push: return "push " + registerList(m.list);
        default: return "not a store: " + hex(first, 4);
    }
}

std::string describeWrite(const emu::EmuCore& core, std::uint64_t timePs, std::uint32_t value,
                          const std::optional<std::uint32_t>& pc) {
    std::string line = "at " + text::preciseSeconds(timePs) + ", " + hex(value) + " by ";
    // A write without an instruction address is put down to the debugger.
    if (!pc) return line + "the debugger";
    line += core.describeAddress(*pc);
    if (const std::string store = storeText(core, *pc); !store.empty()) line += ": " + store;
    return line;
}

std::string lastWriteText(const emu::EmuCore& core, const std::string& registerName, std::uint32_t address,
                          const RegisterHistory& history) {
    const std::string name = registerName + " (" + hex(address) + ")";
    if (history.writes == 0) return name + ": not written since the run began\n";
    // This needs `last` to hold an entry whenever `writes` is not zero; the return above covers
    // the case of no writes.
    const RegisterWrite& last = history.last.back();
    return name + ": written " + std::to_string(history.writes) + (history.writes == 1 ? " time" : " times") +
           "; the last " + describeWrite(core, last.timePs, last.value, last.pc) + "\n";
}

}  // namespace tdr71x::run
