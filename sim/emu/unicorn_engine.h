// One Unicorn 2.0.1 engine as the emulated core uses it: a Cortex-M0 in
// Thumb mode over the core's flash and RAM buffers, the peripheral ranges as
// MMIO that every access must first pass through a protection hook, and the
// hooks the core asks for. The core runs two of them over the same memory:
// one that counts time per translated block, one with a hook before every
// instruction (see EmuCore).
//
// What Unicorn 2.0.1 does, measured, and what the core relies on:
// - With UC_MODE_MCLASS the model selection is accepted but ignored (the
//   core becomes a Cortex-M33 that runs Thumb-2), hence plain Thumb mode.
// - A code hook runs before its instruction, with the PC exact; uc_emu_stop
//   there leaves the instruction unexecuted. A block hook runs before the
//   block; uc_emu_stop there leaves the whole block unexecuted.
// - In a memory hook or an MMIO callback, and after an access refused by the
//   protection hook, the PC reads as the start of the translated block; the
//   other registers are those of the accessing instruction, before it.
//   A refused access abandons its instruction.
// - BKPT reaches the interrupt hook (PC on it), SVC too (PC past it), an
//   unaligned access and an undefined instruction as well (PC on them). WFI
//   ends uc_emu_start with the PC past it. A branch to an EXC_RETURN value
//   ends it as a fetch fault at that address.
// - A TB flush (uc_ctl_flush_tlb, misnamed) touches the whole 1 GiB code
//   buffer: the process grows from 15 MB to 1 GB. Only ranges are dropped.
// - CONTROL's SPSEL is ignored while IPSR is not 0, so registers are set in
//   an order that starts from Thread mode.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/registers.h"

namespace tdr71x::emu {

// Unicorn's interrupt numbers, as the interrupt hook reports them.
enum class UnicornInterrupt : std::uint32_t {
    Undefined = 1,       // an undefined instruction
    SupervisorCall = 2,  // SVC, the PC past it
    PrefetchAbort = 3,
    DataAbort = 4,       // an unaligned access
    Breakpoint = 7,      // BKPT, the PC on it
    ExceptionExit = 8,   // a branch to EXC_RETURN, as an M-class core raises it
};

struct Region;

class UnicornEngine {
public:
    using BlockHook = void (*)(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    using CodeHook = BlockHook;
    using InterruptHook = void (*)(uc_engine*, std::uint32_t number, void* user);
    using AccessHook = bool (*)(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                                void* user);
    using MmioRead = std::uint64_t (*)(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    using MmioWrite = void (*)(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);

    struct Hooks {
        void* user;
        BlockHook block;        // null: no block hook
        CodeHook everyInstruction;  // null: code hooks only where addCodeHook puts them
        CodeHook code;          // the callback of addCodeHook's hooks
        InterruptHook interrupt;
        AccessHook protectedAccess;
        AccessHook unmappedAccess;
        MmioRead mmioRead;
        MmioWrite mmioWrite;
    };

    // `flash` and `ram` are the core's buffers, shared by its engines.
    UnicornEngine(std::uint8_t* flash, std::uint8_t* ram, const Hooks& hooks);
    ~UnicornEngine();
    UnicornEngine(const UnicornEngine&) = delete;
    UnicornEngine& operator=(const UnicornEngine&) = delete;

    uc_engine* handle() const { return uc_; }

    std::uint32_t read(int reg) const;
    void write(int reg, std::uint32_t value);
    std::uint32_t reg(core::Reg reg) const;
    void setReg(core::Reg reg, std::uint32_t value);
    core::Registers registers() const;
    // Every register of the core, IPSR and PRIMASK included, from another engine.
    void copyStateFrom(const UnicornEngine& other);
    // Every register as registers() gives them, with IPSR apart.
    void restoreRegisters(const core::Registers& registers, std::uint32_t ipsr);

    // Runs from `pc` (Thumb) until something stops it.
    uc_err start(std::uint32_t pc);
    void stop();

    // A code hook on [first, last] (calling Hooks::code); translations there are dropped.
    uc_hook addCodeHook(std::uint32_t first, std::uint32_t last);
    void removeCodeHook(uc_hook hook, std::uint32_t first, std::uint32_t last);
    // Translations made from [address, address + length) are dropped.
    void forget(std::uint32_t address, std::uint32_t length);
    void writeMemory(std::uint32_t address, const void* bytes, std::size_t length);

private:
    uc_engine* uc_ = nullptr;
    Hooks hooks_;
};

// The registers an address needs, read from the engine once each.
class RegisterCache {
public:
    explicit RegisterCache(const UnicornEngine& engine) : engine_(engine) {}
    std::uint32_t operator()(unsigned reg) {
        if (!(have_ >> reg & 1U)) {
            values_[reg] = engine_.reg(static_cast<core::Reg>(reg));
            have_ |= 1U << reg;
        }
        return values_[reg];
    }

private:
    const UnicornEngine& engine_;
    std::array<std::uint32_t, 16> values_{};
    std::uint32_t have_ = 0;
};

}  // namespace tdr71x::emu
