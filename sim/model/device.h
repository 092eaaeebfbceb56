// The TDR71X device model: every register block the firmware uses, decoded at
// its real addresses, driven by one virtual clock. Deterministic and single
// threaded; it knows nothing of the core that drives it (natively compiled
// firmware on the host, or the CPU emulator).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "access_log.h"
#include "blocks/lcd.h"
#include "blocks/llwu.h"
#include "blocks/lpuart.h"
#include "blocks/mcg.h"
#include "blocks/nvic.h"
#include "blocks/osc.h"
#include "blocks/pmc.h"
#include "blocks/port.h"
#include "blocks/rtc.h"
#include "blocks/scb.h"
#include "blocks/sim.h"
#include "blocks/smc.h"
#include "blocks/systick.h"
#include "bus.h"
#include "clock_tree.h"
#include "signal.h"
#include "snapshot.h"
#include "virtual_clock.h"

namespace tdr71x::model {

enum class PowerMode : std::uint8_t {
    Run,
    Sleep,  // WFI without SLEEPDEEP: the core waits for an interrupt
    Stop,   // WFI with SLEEPDEEP in a stop mode the device keeps its state in
    Vlls3,  // very-low-leakage stop: the core is off, RTC and LCD run on
};

std::string_view toString(PowerMode mode);
// Each reset cause has one name, in reports, scenarios and the board's lines.
struct ResetName {
    ResetKind kind;
    std::string_view name;
};
inline constexpr ResetName kResetNames[] = {
    {ResetKind::PowerOn, "power-on"},
    {ResetKind::VllsWakeup, "wakeup"},
    {ResetKind::Watchdog, "watchdog"},
    {ResetKind::Software, "software"},
};
std::string_view toString(ResetKind kind);
// The cause of a name in kResetNames.
std::optional<ResetKind> resetKindNamed(std::string_view name);

// A pin of a port: PORTA pin 1 is {0, 1}.
struct Pin {
    std::uint8_t port;
    std::uint8_t number;
};

// The functions of the pins the model knows, as its pin mux offers them.
enum class PinFunction : std::uint8_t {
    Lpuart0Rx,  // PTA1 in alternative 2
    Lpuart0Tx,  // PTA2 in alternative 2
};

// One bus access as an access observer sees it: the access, where it decoded
// to, what refused it, and the instruction that made it.
struct ObservedAccess {
    Access access;
    const RegisterBlock* block = nullptr;  // null when no block's range holds the address
    std::optional<RegisterRef> ref;        // empty when the block has no register there
    std::optional<FaultKind> fault;
    std::optional<std::uint32_t> pc;       // empty when the core does not know (a debugger's access, the host core)
};

class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // ---- The bus, as a core sees it: decoded, gated, logged, with side effects.
    BusResult read(std::uint32_t address, unsigned width);
    BusResult write(std::uint32_t address, unsigned width, std::uint32_t value);

    // A read without side effects and without clock-gate check (debuggers, tests).
    std::optional<std::uint32_t> peek(std::uint32_t address, unsigned width) const;

    struct Decoded {
        RegisterBlock* block;
        RegisterRef ref;
    };
    // Which block and register start at `address`, whatever the access width.
    std::optional<Decoded> decode(std::uint32_t address) const;

    // ---- Time.
    VirtualClock& clock() { return clock_; }
    std::uint64_t nowPs() const { return clock_.now(); }
    // The frequencies as the clock tree last derived them: every register and
    // event that feeds the tree calls clockTreeChanged.
    const ClockFrequencies& clocks() const { return clocks_; }
    // A register or event that feeds the clock tree changed: oscillators start or
    // stop, MCG S follows, the frequencies are derived afresh, SysTick carries its
    // count over to a new core clock, and clocksChanged is emitted if a frequency moved.
    void clockTreeChanged();
    // Advances virtual time by core cycles at the current core clock.
    void runCycles(std::uint64_t cycles);
    void advanceTo(std::uint64_t timePs);

    // Changes whenever state a core could observe may have changed (a write, a
    // read with a side effect, an event). A core that sees it stand still while
    // it keeps reading is polling, and may skip to the next event.
    std::uint64_t stateVersion() const { return version_; }
    void noteStateChange() { ++version_; }

    // ---- Power and reset.
    //
    // The contract with a core:
    // - On WFI the core calls sleep(). With an exception pending that could
    //   preempt (PRIMASK aside), WFI does not sleep: sleep() returns Run (a
    //   deep sleep counts as aborted, SMC PMCTRL STOPA). The core, which knows
    //   the priorities and the active exceptions, says whether one is pending;
    //   without its word any enabled interrupt line, SysTick or PendSV pending
    //   counts. With SCR SLEEPDEEP, SMC PMCTRL STOPM = VLLSx,
    //   STOPCTRL VLLSM = 3 and PMPROT AVLLS, the device enters VLLS3; otherwise
    //   it enters Stop (SLEEPDEEP) or Sleep, which the core leaves, by
    //   setPowerMode(Run), when an exception that could preempt is pending.
    // - In VLLS3 the core executes nothing and every CPU access is refused
    //   (FaultKind::PoweredDown); time moves on by advanceTo. The RTC and the LCD
    //   run on. When an LLWU wake-up source fires (ME bit 5, the RTC alarm), the
    //   device itself performs reset(ResetKind::VllsWakeup) inside that event:
    //   it emits resetDone and returns to Run. A core listens to resetDone and
    //   restarts from the vector table.
    // - The wake-up reset resets everything but the RTC, the LCD and the
    //   low-leakage domain (LLWU ME); the pins stay held (pinsHeld) until
    //   the firmware writes 1 to PMC REGSC ACKISO. lastResetCause() records it.
    // - A write of SCB AIRCR with its key and SYSRESETREQ (NVIC_SystemReset)
    //   resets the device as the watchdog does, the RTC kept, once the access
    //   is made (logged and observed first): ResetKind::Software, on resetDone.
    PowerMode powerMode() const { return powerMode_; }
    void setPowerMode(PowerMode mode);
    enum class PendingException { None, CouldPreempt };
    PowerMode sleep(PendingException pending);
    PowerMode sleep();
    void reset(ResetKind kind);
    ResetKind lastResetCause() const { return lastReset_; }
    // The pins keep the state they had at the entry of VLLS3, through it and
    // after its wake-up reset until the firmware writes 1 to ACKISO.
    bool pinsHeld() const { return powerMode_ == PowerMode::Vlls3 || pmc_.isolationHeld(); }

    // ---- The pins, as a board sees them.
    // Whether `pin` carries `function` now: its PCR MUX selects it, SIM SOPT5
    // routes LPUART0's line to its pin (TXSRC 0: not modulated by a timer;
    // RXSRC 0: not taken from the comparator), and the pins are not held.
    bool pinCarries(Pin pin, PinFunction function) const;
    // What the LCD controller drives onto its pins may have changed (a
    // write, a reset, a stop mode); lcdStopped() tells a stop that halts it.
    Signal<> lcdOutputChanged;
    bool lcdStopped() const { return powerMode_ == PowerMode::Stop || powerMode_ == PowerMode::Vlls3; }

    // ---- Observability.
    AccessLog& accessLog() { return log_; }
    // Observers of every bus access (a register trace, the history of
    // writes): with none, an access costs one test more.
    // One that looks at writes only spares the core working out the
    // instruction of every read.
    using AccessObserver = std::function<void(const ObservedAccess&)>;
    using ObserverId = std::size_t;
    enum class Observed : std::uint8_t { Accesses, Writes };
    ObserverId addAccessObserver(AccessObserver observer, Observed observed = Observed::Accesses);
    void removeAccessObserver(ObserverId id);
    // The core that drives the device tells, during an access, which
    // instruction makes it; asked only while an observer is set.
    using AccessPc = std::function<std::optional<std::uint32_t>()>;
    void setAccessPc(AccessPc pc) { accessPc_ = std::move(pc); }
    // A core skipped a stretch of polling (see skipped_polls.h): it goes into
    // the access log and to pollsSkipped. Time is the core's to move on.
    void recordSkippedPolls(SkippedPolls stretch);
    // Whether a stretch recorded goes anywhere: a core spares building one otherwise.
    bool skippedPollsWatched() const { return log_.enabled() || pollsSkipped.connected(); }
    Signal<SkippedPolls> pollsSkipped;
    Signal<PowerMode> powerModeChanged;
    Signal<ResetKind> resetDone;
    Signal<ClockFrequencies> clocksChanged;
    // A CPU write changed a field the model only stores (register_fields.h),
    // the first time one did since the device was made: emitted after the
    // access has gone to the access observer.
    Signal<StoredOnlyChange> storedOnlyChanged;
    // Something that draws supply current may have changed: the clock tree was
    // touched, a clock gate written, an LPUART frame started or ended, the LCD's
    // control register or the RTC's oscillator changed (the power model listens).
    Signal<> activityChanged;

    // ---- Blocks.
    Sim& sim() { return sim_; }
    const Sim& sim() const { return sim_; }
    Port& port(unsigned index) { return *ports_.at(index); }
    const Port& port(unsigned index) const { return *ports_.at(index); }
    Rtc& rtc() { return rtc_; }
    Lcd& lcd() { return lcd_; }
    const Lcd& lcd() const { return lcd_; }
    Lpuart& lpuart(unsigned index) { return *lpuarts_.at(index); }
    const Lpuart& lpuart(unsigned index) const { return *lpuarts_.at(index); }
    Mcg& mcg() { return mcg_; }
    const Mcg& mcg() const { return mcg_; }
    Osc& osc() { return osc_; }
    const Osc& osc() const { return osc_; }
    const Rtc& rtc() const { return rtc_; }
    Llwu& llwu() { return llwu_; }
    const Llwu& llwu() const { return llwu_; }
    Pmc& pmc() { return pmc_; }
    const Pmc& pmc() const { return pmc_; }
    Smc& smc() { return smc_; }
    const Smc& smc() const { return smc_; }
    Systick& sysTick() { return sysTick_; }
    const Systick& sysTick() const { return sysTick_; }
    Nvic& nvic() { return nvic_; }
    const Nvic& nvic() const { return nvic_; }
    Scb& scb() { return scb_; }
    const Scb& scb() const { return scb_; }
    std::span<RegisterBlock* const> blocks() const { return blocks_; }

    // ---- Snapshots: the clock and its queue, the power mode, the clock tree,
    // every block's registers and internal state, as sections of `snapshot`.
    void save(Snapshot& snapshot) const;
    // Puts back what save wrote, into a device built as this one was. No
    // signal is emitted: a front end redraws from the state it finds. A
    // SnapshotError (a section missing or of another shape) leaves it as it was.
    void restore(const Snapshot& snapshot);
    void archiveState(StateArchive& a);

private:
    enum Event : std::uint32_t { WakeupReset };
    void onEvent(std::uint32_t event);
    void wire();
    void releasePins();
    void updateClockInputs(const ClockFrequencies& clocks);
    RegisterBlock* blockAt(std::uint32_t address) const;
    BusResult access(std::uint32_t address, unsigned width, Dir dir, std::uint32_t value);
    void reportStoredOnly(const RegisterBlock& block, RegisterRef ref, const WriteOutcome& written);

    VirtualClock clock_;
    EventSource events_;
    std::uint64_t version_ = 0;
    PowerMode powerMode_ = PowerMode::Run;
    ResetKind lastReset_ = ResetKind::PowerOn;
    // SCB AIRCR asked for a system reset during the access under way, which performs it once made.
    bool systemResetRequested_ = false;
    AccessLog log_;
    struct Observer {
        ObserverId id;
        Observed observed;
        AccessObserver observer;
    };
    std::vector<Observer> observers_;
    bool readsObserved_ = false;
    ObserverId nextObserver_ = 0;
    AccessPc accessPc_;

    Sim sim_;
    std::array<std::unique_ptr<Port>, 5> ports_;
    Rtc rtc_;
    Lcd lcd_;
    std::array<std::unique_ptr<Lpuart>, 2> lpuarts_;
    Mcg mcg_;
    Osc osc_;
    Llwu llwu_;
    Pmc pmc_;
    Smc smc_;
    Systick sysTick_;
    Nvic nvic_;
    Scb scb_;
    std::vector<RegisterBlock*> blocks_;  // by base address
    ClockFrequencies clocks_{};           // as clockTreeChanged last derived them
};

}  // namespace tdr71x::model
