#include "peripheral_bridge.h"

#include <cstdio>
#include <stdexcept>

#include "memory_map.h"
#include "run_loop.h"

namespace tdr71x::emu {

namespace {

std::uint32_t extendLoaded(const MemoryAccess& m, std::uint32_t value) {
    switch (m.size) {
        case 1: return m.signExtend ? static_cast<std::uint32_t>(static_cast<std::int8_t>(value)) : value & 0xFFU;
        case 2: return m.signExtend ? static_cast<std::uint32_t>(static_cast<std::int16_t>(value)) : value & 0xFFFFU;
        default: return value;
    }
}

// The access's instruction, known to the device's observer during this
// access only, not during a debugger's later one.
struct During {
    std::uint32_t& pc;
    ~During() { pc = kNoInstruction; }
};

}  // namespace

void PeripheralBridge::engineStarts() {
    accessFault_.reset();
    faultAt_.reset();
    unmapped_.reset();
    completion_.reset();
}

AccessVerdict PeripheralBridge::onProtectedAccess(uc_mem_type type, std::uint32_t address, unsigned size,
                                                  std::uint32_t value) {
    if (type == UC_MEM_FETCH_PROT) return AccessVerdict::Refuse;  // execute-never: reported from the PC
    ++accesses_;
    model::Device& device = core_.device();
    const bool load = type == UC_MEM_READ_PROT;
    const CycleAccount& account = core_.account();
    const AccessAt at = core_.engines().inBlockEngine() ? core_.blocks().locate(load, address, size)
                                                        : AccessAt{account.lastInstruction, account.cycles, kNoIndex, 0};
    faultAt_ = at;
    accessPc_ = at.pc;
    const During during{accessPc_};
    if (!inPeripherals(address)) {
        accessFault_ = core_.exceptions().makeFault(
            FaultKind::FlashWrite, at.pc, address,
            "bus fault: " + std::to_string(size * 8) + "-bit write at " + hex(address) + ": flash is read-only");
        return AccessVerdict::Refuse;
    }
    core_.flushTo(at.cycle);
    if (core_.exceptions().resetPending()) {
        core_.setSliceStop(SliceStop::Reset);
        return AccessVerdict::Refuse;
    }
    const std::uint64_t versionBefore = device.stateVersion();
    std::uint32_t seen = value & widthMask(size);
    if (load) {
        model::BusResult r = device.read(address, size);
        if (!r.ok()) return refuse(std::move(*r.fault), at.pc);
        readValue_ = seen = r.value;
        if (at.access < transferredWords_.size()) transferredWords_[at.access] = seen;
    } else {
        model::BusResult r = device.write(address, size, seen);
        if (!r.ok()) return refuse(std::move(*r.fault), at.pc);
        core_.noteDeviceWritten();
    }
    faultAt_.reset();
    WaitSkipper& waits = core_.waits();
    waits.notePeripheralAccess(at.cycle, address, size, load, seen, at.pc);
    const bool candidate = load && core_.options().engine == Engine::Fast && !waits.checking() &&
                           waits.candidate(core::PollRead{at.pc, address, seen, versionBefore});
    const bool unchanged = load && device.stateVersion() == versionBefore;
    return afterAccess(at, address, seen, candidate, unchanged);
}

AccessVerdict PeripheralBridge::refuse(model::BusFault fault, std::uint32_t pc) {
    std::string what = fault.describe();
    accessFault_ = core_.exceptions().makeFault(FaultKind::Bus, pc, fault.address, std::move(what));
    accessFault_->bus = std::move(fault);
    return AccessVerdict::Refuse;
}

void PeripheralBridge::onUnmapped(uc_mem_type type, std::uint32_t address, int size) {
    unmapped_ = Unmapped{type, address, size};
    if (type == UC_MEM_FETCH_UNMAPPED) return;
    const CycleAccount& account = core_.account();
    const bool load = type == UC_MEM_READ_UNMAPPED;
    faultAt_ = core_.engines().inBlockEngine() ? core_.blocks().locate(load, address, static_cast<unsigned>(size))
                                               : AccessAt{account.lastInstruction, account.cycles, kNoIndex, 0};
}

// After a peripheral access: whether the core must stop right after its
// instruction, and whether what follows in the block must be stepped.
// `unchanged`: a read that changed nothing in the device, which then reads
// the same again until it changes (see Device::stateVersion).
AccessVerdict PeripheralBridge::afterAccess(const AccessAt& at, std::uint32_t address, std::uint32_t value,
                                            bool candidate, bool unchanged) {
    SliceStop why = stopAfterAccess(at.cycle);
    if (why == SliceStop::None && candidate) why = SliceStop::Handover;
    if (!core_.engines().inBlockEngine()) return core_.steps().afterAccess(at, address, why);
    return core_.blocks().afterAccess(at, address, value, why, unchanged);
}

SliceStop PeripheralBridge::stopAfterAccess(std::uint64_t cycle) {
    ExceptionsAndReset& exceptions = core_.exceptions();
    const CycleAccount& account = core_.account();
    SliceStop why = SliceStop::None;
    if (exceptions.resetPending()) {
        why = SliceStop::Reset;
    } else {
        const bool pending = exceptions.model().anythingPending();
        if (pending && exceptions.model().preempting(exceptions.primask())) why = SliceStop::PendingCheck;
        else exceptions.setPrimaskWatch(pending && exceptions.model().preempting(false).has_value());
    }
    // The access reached the slice's stop (an event came with it): the slice
    // ends after this instruction, the first boundary after the stop.
    if (why == SliceStop::None && account.stopCycle != 0 && cycle >= account.stopCycle) why = SliceStop::Budget;
    // Events may have come or gone, and the core clock may have changed.
    if (why == SliceStop::None && account.stopCycle != 0) core_.computeStop();
    return why;
}

PeripheralBridge::ReadMade PeripheralBridge::readFor(std::uint32_t pc, std::uint32_t address, unsigned size,
                                                     std::uint64_t cycle) {
    ++accesses_;
    model::Device& device = core_.device();
    accessPc_ = pc;
    const During during{accessPc_};
    core_.flushTo(cycle);
    if (core_.exceptions().resetPending()) return ReadMade{0, SliceStop::Reset};
    // The detector of waits is not told: at this site (a block that polls
    // on itself) the engine never acts on its answer.
    const model::BusResult r = device.read(address, size);
    if (!r.ok()) throw std::logic_error("a read the core passed over faulted at " + hex(address));
    return ReadMade{r.value, stopAfterAccess(cycle)};
}

uc_err PeripheralBridge::finish() {
    const Completion c = *completion_;
    completion_.reset();
    BlockRunner& blocks = core_.blocks();
    UnicornEngine& engine = core_.engines().active();
    const CodeMap::Block& b = *blocks.running();
    const CodeMap::Instruction& insn = b.instructions[c.at.index];
    const MemoryAccess& m = insn.decoded.memory;
    blocks.settleInBlock(c.at.index + 1);
    std::optional<std::uint32_t> loadedPc;
    if (!m.multiple()) {
        if (m.load) engine.setReg(static_cast<Reg>(m.rt), extendLoaded(m, c.value));
    } else {
        RegisterCache regs(engine);
        const std::uint32_t first = accessAddress(m, insn.address, regs, 0);
        std::optional<std::uint32_t> loadedBase;
        for (unsigned k = 0; k < m.accesses(); ++k) {
            const std::uint32_t address = first + 4U * k;
            const unsigned r = transferRegister(m, k);
            const bool base = m.load && m.form == AddressForm::Multiple && r == m.rn;
            if (k < c.at.access) {
                // Unicorn made these; a base it loaded it had not yet written.
                if (base) loadedBase = inPeripherals(address) ? transferredWords_[k] : *core_.memoryWord(address);
                continue;
            }
            std::uint32_t v = c.value;
            if (k != c.at.access) {
                const Transfer t = transferRest(m.load, address, m.load ? 0 : regs(r), c.at);
                if (t.error != UC_ERR_OK) return t.error;
                v = t.value;
            }
            if (!m.load) continue;
            if (base) loadedBase = v;
            else if (r == 15) loadedPc = v;
            else engine.setReg(static_cast<Reg>(r), v);
        }
        const std::uint32_t span = 4U * m.accesses();
        if (m.form == AddressForm::Multiple && m.writeback) engine.setReg(static_cast<Reg>(m.rn), first + span);
        if (loadedBase) engine.setReg(static_cast<Reg>(m.rn), *loadedBase);
        if (m.form == AddressForm::Push) engine.setReg(Reg::Sp, first);
        if (m.form == AddressForm::Pop) engine.setReg(Reg::Sp, first + span);
    }
    if (loadedPc) {
        // POP {..., pc}: an interworking branch; a clear Thumb bit faults at the next instruction.
        engine.write(UC_ARM_REG_PC, *loadedPc | 1U);
        if ((*loadedPc & 1U) == 0) engine.write(UC_ARM_REG_XPSR, engine.read(UC_ARM_REG_XPSR) & ~core::kXpsrThumb);
        blocks.flowMoved();
        return UC_ERR_OK;
    }
    engine.write(UC_ARM_REG_PC, (insn.address + insn.decoded.size) | 1U);
    if (c.standAt != 0) {
        // What runs up to that boundary leaves every register as it is (see CodeMap).
        blocks.standAt(b, c.standAt);
        engine.write(UC_ARM_REG_PC, b.instructions[c.standAt].address | 1U);
    }
    if (c.why == SliceStop::None) {
        // Only what follows needs stepping: the step engine goes on from here.
        if (core_.account().cycles >= core_.account().stopCycle) {
            core_.stopBeforeNext(SliceStop::Budget);
        } else {
            core_.steps().takeOver(static_cast<std::uint32_t>(b.count() - c.at.index - 1));
            core_.setSliceStop(SliceStop::Handover);
        }
    } else {
        core_.setSliceStop(c.why);
    }
    return UC_ERR_OK;
}

// One word of the rest of an LDM, STM, PUSH or POP, at the instruction's
// cycle, as Unicorn and the step engine would make it: flash and RAM
// directly, a peripheral through the device (not once a reset is due),
// anything else a fault.
PeripheralBridge::Transfer PeripheralBridge::transferRest(bool load, std::uint32_t address, std::uint32_t value,
                                                          const AccessAt& at) {
    if (kRam.contains(address, 4) || (load && kFlash.contains(address, 4))) {
        if (load) return Transfer{UC_ERR_OK, *core_.memoryWord(address)};
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        std::copy(bytes, bytes + 4, &core_.engines().memory().ram[address - kRam.base]);
        core_.engines().forget(address, 4);
        return {};
    }
    faultAt_ = at;
    if (kFlash.contains(address, 4)) {
        accessFault_ = core_.exceptions().makeFault(FaultKind::FlashWrite, at.pc, address,
                                                    "bus fault: 32-bit write at " + hex(address) + ": flash is read-only");
        return Transfer{UC_ERR_WRITE_PROT};
    }
    if (!inPeripherals(address)) {
        unmapped_ = Unmapped{load ? UC_MEM_READ_UNMAPPED : UC_MEM_WRITE_UNMAPPED, address, 4};
        return Transfer{load ? UC_ERR_READ_UNMAPPED : UC_ERR_WRITE_UNMAPPED};
    }
    const uc_err refused = load ? UC_ERR_READ_PROT : UC_ERR_WRITE_PROT;
    ++accesses_;
    core_.flushTo(at.cycle);
    if (core_.exceptions().resetPending()) {
        core_.setSliceStop(SliceStop::Reset);
        return Transfer{refused};
    }
    model::Device& device = core_.device();
    accessPc_ = at.pc;
    model::BusResult r = load ? device.read(address, 4) : device.write(address, 4, value);
    accessPc_ = kNoInstruction;
    if (!r.ok()) {
        refuse(std::move(*r.fault), at.pc);
        return Transfer{refused};
    }
    faultAt_.reset();
    if (!load) core_.noteDeviceWritten();
    return Transfer{UC_ERR_OK, r.value};
}

Fault PeripheralBridge::accessFault(std::uint32_t pc) {
    if (accessFault_) return std::move(*std::exchange(accessFault_, std::nullopt));
    const std::uint32_t address = unmapped_ ? unmapped_->address : 0;
    const bool write = unmapped_ && unmapped_->type == UC_MEM_WRITE_UNMAPPED;
    const int bits = unmapped_ ? unmapped_->size * 8 : 32;
    return core_.exceptions().makeFault(FaultKind::Unmapped, pc, address,
                                        "bus fault: " + std::to_string(bits) + "-bit " + (write ? "write" : "read") +
                                            " at " + hex(address) + ": nothing is mapped there");
}

}  // namespace tdr71x::emu
