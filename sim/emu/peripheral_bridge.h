// The bridge between the engines and the device model for the peripheral
// ranges: every access there first reaches the protection hook, which brings
// the device's clock to the accessing instruction's cycle, makes the access
// in the model and lets Unicorn complete it (a load takes the model's value
// through the MMIO callback), or refuses it. Refused: a bus fault the model
// reports, a store to flash, a reset that came with the access, or an access
// after which the core must stop at once; then Unicorn abandons the
// instruction and the core finishes it itself (the register a load writes,
// the rest of an LDM, STM, PUSH or POP, the base written back) and stops
// right after it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cycle_account.h"
#include "slice_stop.h"
#include "emu_core.h"
#include "unicorn_engine.h"

namespace tdr71x::emu {

class RunLoop;

// Where an access was made: its instruction, the cycle its charge ends at,
// and (in the block engine) the instruction's index in its block and which
// access of an LDM, STM, PUSH or POP it is.
struct AccessAt {
    std::uint32_t pc;
    std::uint64_t cycle;
    std::size_t index;
    unsigned access;
};

// Whether Unicorn completes an access the core has made.
enum class AccessVerdict : std::uint8_t { Complete, Refuse };

// An access the core made and refused, to finish the instruction after.
struct Completion {
    AccessAt at;
    std::uint32_t value;  // what a load read
    SliceStop why;        // None: only the rest of the block needs stepping
    std::size_t standAt = 0;  // not 0: the core then stands at this boundary of the block
};

class PeripheralBridge {
public:
    explicit PeripheralBridge(RunLoop& core) : core_(core) {}

    AccessVerdict onProtectedAccess(uc_mem_type type, std::uint32_t address, unsigned size, std::uint32_t value);
    void onUnmapped(uc_mem_type type, std::uint32_t address, int size);
    std::uint32_t readValue() const { return readValue_; }
    // The instruction of the access being made; kNoInstruction between accesses.
    std::uint32_t accessPc() const { return accessPc_; }
    // Peripheral accesses made so far, refused ones too.
    std::uint64_t accesses() const { return accesses_; }

    // What the last slice's accesses left: cleared as each engine run starts.
    void engineStarts();
    void finishAfter(const Completion& completion) { completion_ = completion; }
    bool finishing() const { return completion_.has_value(); }
    // Finishes the refused instruction (see finishAfter): UC_ERR_OK, or the
    // error of an access of its rest that faulted or met a reset.
    uc_err finish();
    std::optional<AccessAt> faultAt() const { return faultAt_; }
    // The fault of the access that ended the slice: the model's, a store to
    // flash, or nothing mapped at the address.
    Fault accessFault(std::uint32_t pc);

    // A read the core makes itself for the instruction at `pc`, which it
    // passes over (see counted_wait.h), its charge ending at `cycle`: what
    // it read, and why the core must stop right after the instruction
    // (SliceStop::None: it need not). A reset already pending refuses it.
    struct ReadMade {
        std::uint32_t value = 0;
        SliceStop why = SliceStop::None;
    };
    ReadMade readFor(std::uint32_t pc, std::uint32_t address, unsigned size, std::uint64_t cycle);

private:
    struct Transfer {
        uc_err error = UC_ERR_OK;
        std::uint32_t value = 0;
    };
    AccessVerdict refuse(model::BusFault fault, std::uint32_t pc);
    AccessVerdict afterAccess(const AccessAt& at, std::uint32_t address, std::uint32_t value, bool candidate,
                              bool unchanged);
    // Why the core must stop after an access whose charge ends at `cycle` (None: it need not).
    SliceStop stopAfterAccess(std::uint64_t cycle);
    Transfer transferRest(bool load, std::uint32_t address, std::uint32_t value, const AccessAt& at);

    struct Unmapped {
        uc_mem_type type;
        std::uint32_t address;
        int size;
    };

    RunLoop& core_;
    std::uint32_t readValue_ = 0;
    std::uint32_t accessPc_ = kNoInstruction;
    std::uint64_t accesses_ = 0;
    std::array<std::uint32_t, 9> transferredWords_{};  // the peripheral words the instruction running has loaded
    std::optional<Completion> completion_;
    std::optional<Fault> accessFault_;
    std::optional<AccessAt> faultAt_;
    std::optional<Unmapped> unmapped_;
};

}  // namespace tdr71x::emu
