// "Who wrote this?": the answer of monitor last-write and of the browser
// board's register panel, in words. A write is told by the instruction that
// made it (its address, its function, the store itself), its virtual time
// and the value written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emu/emu_core.h"
#include "run/write_history.h"

namespace tdr71x::run {

// The store at `pc` as an assembler writes it ("str r3, [r2, #8]", "push {r4, lr}"),
// or what else is there ("not a store: 0x4770"); empty when nothing can be read there.
std::string storeText(const emu::EmuCore& core, std::uint32_t pc);

// One line: "at 1.002 345 678 s, 0x0000000b by 0x000004a2 (RTC_SetAlarm+0x1e): str r3, [r2, #8]".
std::string describeWrite(const emu::EmuCore& core, std::uint64_t timePs, std::uint32_t value,
                          const std::optional<std::uint32_t>& pc);

// The answer for a peripheral register: its name, how often it was written,
// the last write, in lines ending in '\n'; `register` names it ("RTC TAR").
std::string lastWriteText(const emu::EmuCore& core, const std::string& registerName, std::uint32_t address,
                          const RegisterHistory& history);

}  // namespace tdr71x::run
