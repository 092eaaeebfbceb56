// The pair of Unicorn engines (see unicorn_engine.h) over the core's one
// flash and RAM: the block engine, the fast engine's, with a hook before each
// translated block (see block_runner.h), and the step engine, with a hook
// before every instruction (see step_runner.h): the reference engine's only
// one, started for the fast engine the first time something needs it. One of
// them holds the registers; they move to the other when the core changes
// engine. The trampolines from Unicorn's callbacks to the core's parts are
// here, and so is what Unicorn's MSR lacks.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>

#include "emu_core.h"
#include "memory_map.h"
#include "unicorn_engine.h"

namespace tdr71x::emu {

class RunLoop;

struct Memory {
    alignas(4096) std::array<std::uint8_t, kFlash.size> flash;
    alignas(4096) std::array<std::uint8_t, kRam.size> ram;
    bool flashErased = true;  // every byte of flash 0xFF: nothing written since it was erased
};

class EnginePair {
public:
    // The block engine for Engine::Fast; the step engine at once for Engine::Reference.
    EnginePair(RunLoop& core, Engine engine);
    ~EnginePair();
    EnginePair(const EnginePair&) = delete;
    EnginePair& operator=(const EnginePair&) = delete;

    Memory& memory() { return *memory_; }
    const Memory& memory() const { return *memory_; }

    UnicornEngine& active() { return *active_; }
    const UnicornEngine& active() const { return *active_; }
    UnicornEngine* blockEngine() const { return block_.get(); }
    UnicornEngine& stepEngine();
    bool inBlockEngine() const { return active_ == block_.get(); }
    // `next` holds the registers from now on.
    void activate(UnicornEngine& next);
    // Translations made from [address, address + length) are dropped, in each engine.
    void forget(std::uint32_t address, std::uint32_t length);
    // Code ran from RAM, which the other engine may have translated before it changed.
    void noteCodeInRam() { ramCodeSeen_ = true; }

    // Callbacks must not throw through Unicorn: an exception is kept, the
    // slice stopped, and the exception thrown again once the engine returns.
    void keep(std::exception_ptr error);
    void rethrowKept();
    bool failed() const { return static_cast<bool>(error_); }

    // Armv6-M ignores the two low bits of a value written to MSP or PSP;
    // Unicorn's MSR keeps them, and the next push would fault as unaligned.
    // So they are cleared after each MSR MSP or MSR PSP.
    void alignStackPointersNext() { alignStackPointersDue_ = true; }
    void alignStackPointersIfDue() {
        if (alignStackPointersDue_) [[unlikely]] alignStackPointers();
    }

private:
    void alignStackPointers();
    UnicornEngine::Hooks hooks();
    static void blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void stepHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void codeHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void interruptHook(uc_engine*, std::uint32_t number, void* self);
    static bool protectedHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                              void* self);
    static bool unmappedHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                             void* self);
    static std::uint64_t mmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* self);
    static void mmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

    RunLoop& core_;
    std::unique_ptr<Memory> memory_;
    std::unique_ptr<UnicornEngine> step_;   // after the memory they map
    std::unique_ptr<UnicornEngine> block_;  // none for the reference engine
    UnicornEngine* active_ = nullptr;
    bool ramCodeSeen_ = false;
    bool alignStackPointersDue_ = false;  // the instruction just run was an MSR MSP or MSR PSP
    std::exception_ptr error_;
};

}  // namespace tdr71x::emu
