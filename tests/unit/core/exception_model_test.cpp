// The Armv6-M exception model on a core of the test's own (registers in an
// array, RAM in a vector): arbitration over the NVIC and the SCB, entry with
// the frame, return through EXC_RETURN, SVCall, escalation and lockup.
#include "core/exception_model.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tdr71x::core {
namespace {

constexpr std::uint32_t kRamBase = 0x20000000U;
constexpr std::uint32_t kRamSize = 0x1000U;
constexpr std::uint32_t kNvicIser = 0xE000E100U;
constexpr std::uint32_t kNvicIspr = 0xE000E200U;
constexpr std::uint32_t kNvicIpr = 0xE000E400U;
constexpr std::uint32_t kIcsr = 0xE000ED04U;
constexpr std::uint32_t kScr = 0xE000ED10U;
// SHPR3 holds PendSV's priority in bits 23:16 and SysTick's in bits 31:24, so 0x80000000 gives
// SysTick priority 0x80 and leaves PendSV at 0.
constexpr std::uint32_t kShpr3 = 0xE000ED20U;

// Registers as an Armv6-M core banks them: SP is MSP in Handler mode and in
// Thread mode with SPSEL clear, PSP otherwise.
class FakeCore final : public CoreAccess {
public:
    FakeCore() : ram(kRamSize, 0) {
        // Each exception gets a handler address of its own with the Thumb bit set, so a wrong
        // vector shows in PC. IRQ 20 is exception 36: its vector at 0x90 holds 0x1000 + 0x240 + 1
        // = 0x1241. Entry 0, the initial stack pointer, is left out.
        for (unsigned n = 1; n < 48; ++n) vectors[4 * n] = 0x1000U + 0x10U * n + 1U;
    }

    std::uint32_t reg(Reg r) const override {
        if (r == Reg::Sp) return usesPsp() ? regs[Reg::Psp] : regs[Reg::Msp];
        // The exception number is taken from ipsr, since setIpsr leaves the stored xPSR word alone
        // and its low bits may be stale.
        if (r == Reg::Xpsr) return (regs[Reg::Xpsr] & ~kXpsrException) | ipsr;
        return regs[r];
    }
    void setReg(Reg r, std::uint32_t value) override {
        // The bank is chosen by the mode at the time of the write. Writing xPSR changes ipsr, so
        // an SP write before it and one after it can land on different stacks.
        if (r == Reg::Sp) r = usesPsp() ? Reg::Psp : Reg::Msp;
        if (r == Reg::Xpsr) ipsr = value & kXpsrException;
        regs[r] = value;
    }
    void setIpsr(std::uint32_t number) override { ipsr = number; }
    // Serves the vector table only and never looks in ram. A test makes a vector unreadable by
    // erasing its entry.
    std::optional<std::uint32_t> readWord(std::uint32_t address) const override {
        const auto it = vectors.find(address);
        if (it == vectors.end()) return std::nullopt;
        return it->second;
    }
    bool writeFrame(std::uint32_t address, const Frame& frame) override {
        // The whole 0x20-byte frame must fit, so 0x20000FE0 is the highest address accepted. The
        // check comes before the first store, so a refused frame leaves memory untouched.
        if (address < kRamBase || address + 0x20U > kRamBase + kRamSize) return false;
        for (std::uint32_t i = 0; i < 8; ++i) store(address + 4 * i, frame[i]);
        return true;
    }
    std::optional<Frame> readFrame(std::uint32_t address) const override {
        // Same range as writeFrame. A process stack pointer of 0 fails here, which the refused
        // returns below use to get a stacking fault.
        if (address < kRamBase || address + 0x20U > kRamBase + kRamSize) return std::nullopt;
        Frame frame;
        for (std::uint32_t i = 0; i < 8; ++i) frame[i] = load(address + 4 * i);
        return frame;
    }

    void store(std::uint32_t address, std::uint32_t value) {
        // Little-endian, low byte first, as load expects. Neither function checks its address, so
        // callers must stay inside RAM.
        for (int b = 0; b < 4; ++b) ram[address - kRamBase + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    std::uint32_t load(std::uint32_t address) const {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | ram[address - kRamBase + b];
        return v;
    }
    // A nonzero ipsr means Handler mode, which uses the main stack whatever SPSEL says.
    bool usesPsp() const { return ipsr == 0 && (regs[Reg::Control] & kControlSpsel) != 0; }

    Registers regs;
    std::uint32_t ipsr = 0;
    std::vector<std::uint8_t> ram;
    std::map<std::uint32_t, std::uint32_t> vectors;
};

// The model is constructed from device, so device has to be declared before it.
struct ExceptionModelTest : ::testing::Test {
    model::Device device;
    ExceptionModel exceptions{device};
    FakeCore core;

    void SetUp() override {
        // R0 to R12 get distinct values, 0x100 to 0x10C, so that a register stacked or restored in
        // the wrong slot is noticed.
        for (unsigned i = 0; i < 13; ++i) core.regs.values[i] = 0x100U + i;
        core.regs[Reg::Lr] = 0x0000A001U;
        core.regs[Reg::Pc] = 0x00000800U;
        core.regs[Reg::Xpsr] = 0xA1000000U;  // N, C, Thumb
        core.regs[Reg::Msp] = 0x20000800U;
    }
    // Enables and pends IRQ `line` at `priority`.
    void pendLine(unsigned line, std::uint8_t priority) {
        const std::uint32_t ipr = kNvicIpr + 4 * (line / 4);
        const std::uint32_t before = device.peek(ipr, 4).value();
        const unsigned shift = 8 * (line % 4);
        // Clears the line's byte before setting it, so that the neighbours keep their priorities
        // and a second call can lower a priority as well as raise it.
        device.write(ipr, 4, (before & ~(0xFFU << shift)) | std::uint32_t{priority} << shift);
        // Set-enable and set-pending act only on bits written as one, so lines pended earlier are
        // unaffected.
        device.write(kNvicIser, 4, 1U << line);
        device.write(kNvicIspr, 4, 1U << line);
    }
};

TEST_F(ExceptionModelTest, TheHighestPriorityPendingExceptionIsTakenAndTheLowestNumberAmongEquals) {
    // A smaller value is a higher priority: 0x80 wins over 0xC0, and 0x40 over SysTick's 0x80. On
    // a tie the exception number decides, so PendSV, number 14, goes before IRQ 3, number 19, and
    // before SysTick, number 15.
    const struct {
        const char* what;
        std::vector<std::pair<unsigned, std::uint8_t>> lines;
        std::uint32_t shpr3;
        bool pendSv;
        bool sysTick;
        unsigned expected;
    } cases[] = {
        {"one line", {{20, 0x80}}, 0, false, false, kFirstIrq + 20},
        {"the higher priority", {{20, 0x80}, {7, 0xC0}}, 0, false, false, kFirstIrq + 20},
        {"equal: the lower line", {{20, 0x40}, {7, 0x40}}, 0, false, false, kFirstIrq + 7},
        {"PendSV at 0 before a line at 0", {{3, 0x00}}, 0, true, false, kPendSv},
        {"SysTick's priority from SHPR3", {{3, 0x40}}, 0x80000000U, false, true, kFirstIrq + 3},
        {"PendSV before SysTick among equals", {}, 0x00000000U, true, true, kPendSv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case, so no pending line carries over. It also means the priority
        // bytes start at zero and can simply be ORed in.
        model::Device d;
        ExceptionModel model(d);
        for (const auto& [line, priority] : c.lines) {
            const std::uint32_t ipr = kNvicIpr + 4 * (line / 4);
            d.write(ipr, 4, d.peek(ipr, 4).value() | std::uint32_t{priority} << (8 * (line % 4)));
            d.write(kNvicIser, 4, 1U << line);
            d.write(kNvicIspr, 4, 1U << line);
        }
        d.write(kShpr3, 4, c.shpr3);
        if (c.pendSv) d.scb().setPendSvPending(true);
        if (c.sysTick) d.scb().setSysTickPending(true);
        const auto taken = model.preempting(false);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->number, c.expected) << exceptionName(taken->number);
    }
}

TEST_F(ExceptionModelTest, PrimaskAndActiveExceptionsHoldBackWhatDoesNotPreempt) {
    pendLine(20, 0x80);
    EXPECT_FALSE(exceptions.preempting(true).has_value()) << "PRIMASK holds every configurable priority";
    EXPECT_TRUE(exceptions.preempting(false).has_value());
    // PRIMASK raises the execution priority to 0, and a pending exception must be strictly higher
    // to preempt, so even one at priority 0 would wait.
    EXPECT_EQ(exceptions.executionPriority(true), 0);
    EXPECT_EQ(exceptions.executionPriority(false), kThreadPriority);

    // enter returns a fault or nothing, so false is success. From here on the handler runs at
    // 0x80, the level the next lines are measured against.
    ASSERT_FALSE(exceptions.enter(kFirstIrq + 20, 0x800, core));
    EXPECT_FALSE(exceptions.preempting(false).has_value()) << "active, and no longer pending";
    pendLine(7, 0xC0);
    EXPECT_FALSE(exceptions.preempting(false).has_value()) << "a lower priority waits";
    pendLine(5, 0x40);
    const auto higher = exceptions.preempting(false);
    ASSERT_TRUE(higher.has_value()) << "a higher priority preempts the handler";
    EXPECT_EQ(higher->number, kFirstIrq + 5);
    pendLine(6, 0x80);
    EXPECT_EQ(exceptions.highestPending()->number, kFirstIrq + 5);
}

TEST_F(ExceptionModelTest, EntryStacksTheFrameAndEntersTheHandlerWithItsExcReturn) {
    // A frame takes 0x20 bytes below the stack in use. From 0x200007FC that gives 0x200007DC,
    // which is rounded down to a multiple of 8, 0x200007D8. In the nested case PendSV's frame is
    // at 0x200007E0, so the second one goes to 0x200007C0.
    const struct {
        const char* what;
        std::uint32_t msp;
        std::uint32_t control;
        bool nested;
        std::uint32_t frame;
        std::uint32_t excReturn;
    } cases[] = {
        {"Thread mode, main stack", 0x20000800U, 0, false, 0x200007E0U, 0xFFFFFFF9U},
        {"misaligned stack", 0x200007FCU, 0, false, 0x200007D8U, 0xFFFFFFF9U},
        {"Thread mode, process stack", 0x20000800U, kControlSpsel, false, 0x200003E0U, 0xFFFFFFFDU},
        {"nested, from Handler mode", 0x20000800U, 0, true, 0x200007C0U, 0xFFFFFFF1U},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model::Device d;
        ExceptionModel model(d);
        FakeCore k = core;
        k.regs[Reg::Msp] = c.msp;
        k.regs[Reg::Psp] = 0x20000400U;
        k.regs[Reg::Control] = c.control;
        if (c.nested) {
            ASSERT_FALSE(model.enter(kPendSv, 0x900, k));
        }
        // Read before the entry, because afterwards Sp names the main stack and xPSR carries the
        // new exception number.
        const std::uint32_t sp = k.reg(Reg::Sp);
        const std::uint32_t xpsr = k.reg(Reg::Xpsr);
        const std::uint32_t r0 = k.regs[Reg::R0], lr = k.regs[Reg::Lr];

        ASSERT_FALSE(model.enter(kFirstIrq + 20, 0x00000812U, k));
        EXPECT_EQ(k.ipsr, kFirstIrq + 20);
        EXPECT_EQ(k.regs[Reg::Pc], k.vectors.at(4 * (kFirstIrq + 20)));
        EXPECT_EQ(k.regs[Reg::Lr], c.excReturn);
        // Only the process stack case has a nonzero control, so it is the one whose PSP must have
        // moved.
        EXPECT_EQ(k.regs[c.control ? Reg::Psp : Reg::Msp], c.frame) << "the frame on the stack in use";
        EXPECT_EQ(k.reg(Reg::Sp), k.regs[Reg::Msp]) << "the handler runs on the main stack";
        EXPECT_EQ(k.regs[Reg::Control] & kControlSpsel, 0U);
        EXPECT_EQ(k.load(c.frame), r0);
        // The frame holds R0 to R3, R12, LR, the return address and xPSR in that order, which puts
        // LR at 0x14, the return address at 0x18 and xPSR at 0x1C.
        EXPECT_EQ(k.load(c.frame + 0x14), lr);
        EXPECT_EQ(k.load(c.frame + 0x18), 0x00000812U);
        // Bit 9 of the stacked xPSR records whether a padding word was skipped. It is set when the
        // old SP had bit 2 set, as 0x200007FC has, and a return needs it to find the old SP again.
        EXPECT_EQ(k.load(c.frame + 0x1C), (xpsr & ~kXpsrAlign) | ((sp & 4U) ? kXpsrAlign : 0U));
        EXPECT_EQ(model.active().back(), kFirstIrq + 20);
    }
}

TEST_F(ExceptionModelTest, ReturnRestoresTheInterruptedStateAndRefusesWhatDoesNotFit) {
    // The frame lands at 0x200007D8. The return adds 0x20 to reach 0x200007F8, and the alignment
    // bit in the stacked xPSR adds the last 4.
    core.regs[Reg::Msp] = 0x200007FCU;  // realigned by the entry
    const Registers before = core.regs;
    pendLine(20, 0x80);
    ASSERT_FALSE(exceptions.enter(kFirstIrq + 20, 0x00000812U, core));
    EXPECT_FALSE(device.nvic().pending(20));
    // Acts as a handler that overwrites the registers it may use freely, so the old values can
    // only come back from the frame.
    for (unsigned i = 0; i < 4; ++i) core.regs.values[i] = 0xDEAD0000U + i;
    core.regs[Reg::R12] = 0xDEAD000CU;
    core.regs[Reg::Xpsr] = 0x01000000U;

    // LR still holds the EXC_RETURN value that the entry put there.
    ASSERT_FALSE(exceptions.returnFrom(core.regs[Reg::Lr], core));
    EXPECT_FALSE(exceptions.handlerMode());
    EXPECT_EQ(core.ipsr, 0U);
    EXPECT_EQ(core.regs[Reg::Msp], before[Reg::Msp]) << "the realignment word is undone";
    EXPECT_EQ(core.regs[Reg::Pc], 0x00000812U);
    for (const Reg r : {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::Lr}) EXPECT_EQ(core.regs[r], before[r]) << toString(r);
    // The mask keeps N, Z, C, V and the Thumb bit. The handler's 0x01000000 had cleared N and C,
    // so both must have come from the stack.
    EXPECT_EQ(core.regs[Reg::Xpsr] & 0xF1000000U, 0xA1000000U) << "flags and Thumb bit from the frame";

    const struct {
        std::uint32_t excReturn;
        bool nested;
        FaultKind fault;
    } refused[] = {
        {0xFFFFFFF5U, false, FaultKind::InvalidExceptionReturn},  // no such return
        {0xFFFFFFE9U, false, FaultKind::InvalidExceptionReturn},  // bits 27:4 not all ones
        {0xFFFFFFF1U, false, FaultKind::InvalidExceptionReturn},  // to Handler mode from the only active one
        {0xFFFFFFF9U, true, FaultKind::InvalidExceptionReturn},   // to Thread mode with another active
        {0xFFFFFFFDU, false, FaultKind::Stacking},                // the process stack holds no frame
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.excReturn);
        model::Device d;
        ExceptionModel model(d);
        FakeCore k = core;
        // Matters only to the last case, 0xFFFFFFFD, which is a valid return but finds no readable
        // frame at address 0.
        k.regs[Reg::Psp] = 0;
        if (c.nested) {
            ASSERT_FALSE(model.enter(kPendSv, 0x900, k));
        }
        ASSERT_FALSE(model.enter(kFirstIrq + 20, 0x812, k));
        // Taken after the entry, since a refused return must leave the handler's state as it was,
        // with its exception still active.
        const Registers entered = k.regs;
        const auto fault = model.returnFrom(c.excReturn, k);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->kind, c.fault) << fault->what;
        EXPECT_EQ(k.regs, entered) << "nothing changes";
        EXPECT_EQ(model.active().size(), c.nested ? 2U : 1U);
    }
}

// The cases share the fixture's model rather than making new ones. That works only because a
// failed entry leaves nothing active, which each round checks.
TEST_F(ExceptionModelTest, EntryThatCannotBeMadeChangesNothing) {
    const struct {
        const char* what;
        std::uint32_t msp;
        std::optional<std::uint32_t> vector;  // of IRQ 20; none: unreadable
        FaultKind fault;
        const char* text;
    } cases[] = {
        {"no memory at the vector", 0x20000800U, std::nullopt, FaultKind::VectorFetch, "cannot be read"},
        {"a vector without the Thumb bit", 0x20000800U, 0x1000U, FaultKind::VectorFetch, "Thumb bit clear"},
        {"a frame below RAM", 0x20000010U, 0x1001U, FaultKind::Stacking, "is outside RAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCore k = core;
        // The last case starts at 0x20000010, so its frame would begin at 0x1FFFFFF0, below RAM.
        // Its vector is valid, so that only the stacking can fail.
        k.regs[Reg::Msp] = c.msp;
        if (c.vector) k.vectors[4 * (kFirstIrq + 20)] = *c.vector;
        else k.vectors.erase(4 * (kFirstIrq + 20));
        const Registers before = k.regs;
        const auto fault = exceptions.enter(kFirstIrq + 20, 0x812, k);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->kind, c.fault);
        EXPECT_NE(fault->what.find(c.text), std::string::npos) << fault->what;
        EXPECT_EQ(fault->pc, 0x812U);
        EXPECT_EQ(k.regs, before);
        EXPECT_EQ(k.ipsr, 0U);
        EXPECT_FALSE(exceptions.handlerMode());
    }
}

TEST_F(ExceptionModelTest, SvcEntersSvCallOrEscalatesWhereItCannot) {
    // The argument is the address after the two-byte SVC at 0x900. It is stacked as the return
    // address, while an escalation reports the SVC's own address, two lower.
    ASSERT_FALSE(exceptions.supervisorCall(0x00000902U, core));
    EXPECT_EQ(core.ipsr, kSvCall);
    EXPECT_EQ(core.load(core.reg(Reg::Sp) + 0x18), 0x00000902U) << "returns past the SVC";

    const struct {
        const char* what;
        bool primask;
        bool inHandlerAtSvCallsPriority;
    } escalating[] = {{"PRIMASK set", true, false}, {"in a handler of SVCall's priority", false, true}};
    for (const auto& c : escalating) {
        SCOPED_TRACE(c.what);
        model::Device d;
        ExceptionModel model(d);
        FakeCore k = core;
        // core is still inside SVCall from the entry above. The copy goes back to Thread mode to
        // agree with the new model, which has nothing active.
        k.ipsr = 0;
        k.regs[Reg::Primask] = c.primask ? 1U : 0U;
        if (c.inHandlerAtSvCallsPriority) {
            // PendSV and SVCall both have priority 0 on a new device, and an equal priority does
            // not preempt, so the SVC cannot be taken.
            ASSERT_FALSE(model.enter(kPendSv, 0x900, k));
        }
        const auto fault = model.supervisorCall(0x00000902U, k);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->kind, FaultKind::SvcEscalation);
        EXPECT_EQ(fault->pc, 0x00000900U) << "the SVC itself";
    }
}

TEST_F(ExceptionModelTest, AFaultEscalatesToHardFaultAndLocksUpAtItsPriority) {
    ExceptionModel::Escalation e = exceptions.takeHardFault(0x812, core);
    EXPECT_FALSE(e.lockedUp);
    EXPECT_EQ(core.ipsr, kHardFault);
    // HardFault runs at -1, above every configurable priority, so a second fault has no level left
    // to escalate to.
    EXPECT_EQ(exceptions.executionPriority(false), -1);

    e = exceptions.takeHardFault(0x1031, core);
    EXPECT_TRUE(e.lockedUp) << "a fault in HardFault";
    // An empty entryFault tells this lockup, where no entry was tried, from the one below, where
    // HardFault's own vector could not be read.
    EXPECT_FALSE(e.entryFault.has_value());
    EXPECT_TRUE(exceptions.lockedUp());
    // Leaves both the lockup and the active HardFault, so the next call tries a real entry again
    // instead of locking up at once.
    exceptions.reset();
    EXPECT_FALSE(exceptions.lockedUp());
    EXPECT_FALSE(exceptions.handlerMode());

    core.vectors.erase(4 * kHardFault);
    e = exceptions.takeHardFault(0x812, core);
    EXPECT_TRUE(e.lockedUp) << "HardFault cannot be entered";
    ASSERT_TRUE(e.entryFault.has_value());
    EXPECT_EQ(e.entryFault->kind, FaultKind::VectorFetch);
}

// The event register of WFE: SEV, entry and return set it, an exception that
// becomes pending sets it only with SEVONPEND, the WFE that finds it set
// clears it, and a reset clears it.
TEST_F(ExceptionModelTest, TheEventRegisterIsSetByEventsAndClearedByWfe) {
    using Event = ExceptionModel::Event;
    using Wfe = ExceptionModel::WaitForEvent;
    EXPECT_EQ(exceptions.event(), Event::Clear);
    EXPECT_EQ(exceptions.waitForEvent(), Wfe::Waits);
    exceptions.sendEvent();
    EXPECT_EQ(exceptions.waitForEvent(), Wfe::GoesOn);
    EXPECT_EQ(exceptions.event(), Event::Clear) << "cleared by the WFE";

    // pended is the notice that an exception became pending; the model checks SEVONPEND at that
    // moment, so the same call gives different results before and after the SCR write.
    exceptions.pended();
    EXPECT_EQ(exceptions.event(), Event::Clear) << "SEVONPEND clear";
    device.write(kScr, 4, 1U << 4);  // SEVONPEND
    exceptions.pended();
    EXPECT_EQ(exceptions.event(), Event::Set);
    exceptions.reset();
    EXPECT_EQ(exceptions.event(), Event::Clear);

    pendLine(20, 0x80);
    ASSERT_FALSE(exceptions.enter(kFirstIrq + 20, 0x800U, core).has_value());
    // This WFE also uses up the entry's event. Without it the check after the return would pass
    // even if the return set nothing.
    EXPECT_EQ(exceptions.waitForEvent(), Wfe::GoesOn) << "set by the entry";
    ASSERT_FALSE(exceptions.returnFrom(0xFFFFFFF9U, core).has_value());
    EXPECT_EQ(exceptions.waitForEvent(), Wfe::GoesOn) << "set by the return";
    // Nothing has happened since the last WFE, which shows that each one consumes the event it
    // finds.
    EXPECT_EQ(exceptions.waitForEvent(), Wfe::Waits);
}

TEST_F(ExceptionModelTest, TheBookkeepingOfAHostCoreAcknowledgesAndCompletesNvicLines) {
    pendLine(20, 0x80);
    const auto taken = exceptions.preempting(false);
    ASSERT_TRUE(taken.has_value());
    // activate and complete do only the bookkeeping: they take no core, so no frame is stacked and
    // no register changes. activate moves the line from pending to active.
    exceptions.activate(taken->number);
    EXPECT_TRUE(device.nvic().active(20));
    EXPECT_FALSE(device.nvic().pending(20));
    // The level is raised while the handler is active, and complete looks at it again: a source
    // that was not quieted has to interrupt once more.
    device.nvic().setLine(20, true);  // the source still stands
    exceptions.complete();
    EXPECT_FALSE(exceptions.handlerMode());
    EXPECT_TRUE(device.nvic().pending(20)) << "a line still high is pending again";

    device.write(kIcsr, 4, 1U << 28);  // PENDSVSET
    // PendSV's pending bit is in the SCB, not the NVIC, so activate has to clear it there or the
    // exception would be taken again.
    exceptions.activate(kPendSv);
    EXPECT_FALSE(device.scb().pendSvPending()) << "cleared on entry";
}

}  // namespace
}  // namespace tdr71x::core
