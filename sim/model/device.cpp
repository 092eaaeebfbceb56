/*
 * Binds the register blocks into one device and carries signals between them. A bus access is
 * decoded to a block, checked for faults, carried out, logged and shown to the observers; a
 * software reset it asked for comes last. Writes that touch the clock selections, power mode
 * changes and resets all pass through clockTreeChanged, which derives the frequencies and feeds
 * them to SysTick, the COP and the LPUARTs. Sleep entry picks the power mode, and in VLLS3 a
 * wake-up leads back to Run through a reset.
 */
#include "device.h"

#include <algorithm>
#include <cstdio>

namespace tdr71x::model {

std::string_view toString(PowerMode mode) {
    switch (mode) {
        case PowerMode::Run: return "RUN";
        case PowerMode::Sleep: return "SLEEP";
        case PowerMode::Stop: return "STOP";
        case PowerMode::Vlls3: return "VLLS3";
    }
    return "?";
}

std::string_view toString(ResetKind kind) {
    for (const ResetName& r : kResetNames)
        if (r.kind == kind) return r.name;
    return "?";
}

// Searches the same table as toString(ResetKind), so one entry serves both directions. A name that
// is not listed gives nullopt.
std::optional<ResetKind> resetKindNamed(std::string_view name) {
    for (const ResetName& r : kResetNames)
        if (r.name == name) return r.kind;
    return std::nullopt;
}

std::string BusFault::describe() const {
    // Room to spare: "32-bit write at 0x40047000" is 26 characters.
    char where[96];
    std::snprintf(where, sizeof where, "%u-bit %s at 0x%08X", unsigned{width} * 8U,
                  dir == Dir::Read ? "read" : "write", address);
    // Becomes for example " (SIM SOPT2)", " (SIM)" when the block has no register there, or
    // nothing when no block decodes the address.
    std::string at = block.empty() ? "" : " (" + block + (reg.empty() ? "" : " " + reg) + ")";
    switch (kind) {
        case FaultKind::Unmapped: return std::string("bus fault: ") + where + at + ": no register there";
        case FaultKind::ClockGated:
            return std::string("bus fault: ") + where + at + ": the block's clock gate is closed";
        case FaultKind::UnsupportedWidth:
            return std::string("bus fault: ") + where + at + ": the register does not support this width";
        case FaultKind::PoweredDown: return std::string("bus fault: ") + where + ": the core is powered down";
    }
    return std::string("bus fault: ") + where;
}

Device::Device()
    : events_(clock_, "device", [this](std::uint32_t event) { onEvent(event); }),
      sim_(*this),
      ports_{std::make_unique<Port>(*this, 0), std::make_unique<Port>(*this, 1), std::make_unique<Port>(*this, 2),
             std::make_unique<Port>(*this, 3), std::make_unique<Port>(*this, 4)},
      rtc_(*this),
      lcd_(*this),
      lpuarts_{std::make_unique<Lpuart>(*this, 0), std::make_unique<Lpuart>(*this, 1)},
      mcg_(*this),
      osc_(*this),
      llwu_(*this),
      pmc_(*this),
      smc_(*this),
      sysTick_(*this),
      nvic_(*this),
      scb_(*this) {
    blocks_ = {&sim_, &rtc_, &lcd_, &mcg_, &osc_, &llwu_, &pmc_, &smc_, &sysTick_, &nvic_, &scb_};
    for (auto& p : ports_) blocks_.push_back(p.get());
    for (auto& u : lpuarts_) blocks_.push_back(u.get());
    // blockAt does a binary search by base address and relies on this order.
    std::sort(blocks_.begin(), blocks_.end(), [](auto* a, auto* b) { return a->base() < b->base(); });
    wire();
    // Sets the baseline that clockTreeChanged later compares with; no clocksChanged is emitted for
    // it.
    clocks_ = deriveClocks(*this);
    updateClockInputs(clocks_);
}

Device::~Device() = default;

void Device::onEvent(std::uint32_t event) {
    // The event was scheduled in VLLS3, but another wake-up may have reset the device before it
    // fires. It must then do nothing, or the device would be reset twice.
    if (event == WakeupReset && powerMode_ == PowerMode::Vlls3) reset(ResetKind::VllsWakeup);
}

void archiveState(StateArchive& a, ClockFrequencies& f) {
    a.fields(f.mcgOut, f.core, f.bus, f.irc48m, f.mcgIrclk, f.oscErclk, f.er32k, f.lpuart);
}

// The derived clocks are archived too, because restore does not itself derive them again.
void Device::archiveState(StateArchive& a) { a.fields(version_, powerMode_, lastReset_, clocks_); }

void Device::save(Snapshot& snapshot) const {
    snapshot.save("clock", clock_);
    snapshot.save("device", *this);
    for (const RegisterBlock* b : blocks_) snapshot.save(b->name(), *b);
}

void Device::restore(const Snapshot& snapshot) {
    Snapshot before;
    // Kept for the way back: a SnapshotError can come after some of the blocks have already taken
    // the new state.
    save(before);
    const auto put = [this](const Snapshot& s) {
        s.restore("clock", clock_);
        s.restore("device", *this);
        for (RegisterBlock* b : blocks_) s.restore(b->name(), *b);
    };
    try {
        put(snapshot);
    } catch (const SnapshotError&) {
        put(before);
        throw;
    }
}

// The device's own wiring between its blocks: clock gates, interrupt lines,
// wake-up requests and the clock tree's notifications.
void Device::wire() {
    // The field is captured by copy and the SIM is asked at each query, so a gate follows its bit
    // without being wired again.
    const auto gate = [this](RegisterBlock& block, Sim::Reg reg, const Field& bit) {
        block.setClockGate([this, reg, bit] { return sim_.gateOpen(reg, bit); });
    };
    // The position is the port index: ports_[1] gets SCGC5_PORTB, bit 10.
    const Field* const portGates[] = {&Sim::SCGC5_PORTA, &Sim::SCGC5_PORTB, &Sim::SCGC5_PORTC, &Sim::SCGC5_PORTD,
                                      &Sim::SCGC5_PORTE};
    for (std::size_t i = 0; i < ports_.size(); ++i) gate(*ports_[i], Sim::SCGC5, *portGates[i]);
    gate(lcd_, Sim::SCGC5, Sim::SCGC5_SLCD);
    gate(*lpuarts_[0], Sim::SCGC5, Sim::SCGC5_LPUART0);
    gate(*lpuarts_[1], Sim::SCGC5, Sim::SCGC5_LPUART1);
    gate(rtc_, Sim::SCGC6, Sim::SCGC6_RTC);

    rtc_.interrupt.connect([this](bool high) { nvic_.setLine(Rtc::kLine, high); });
    sysTick_.tick.connect([this] { scb_.setSysTickPending(true); });
    rtc_.secondsInterrupt.connect([this] {
        // Raised and dropped at once: the seconds interrupt is a pulse, so no level is left that
        // would pend it again after its handler.
        nvic_.setLine(Rtc::kSecondsLine, true);
        nvic_.setLine(Rtc::kSecondsLine, false);
    });
    rtc_.alarmWakeupRequest.connect(
        [this](bool active) { llwu_.setModuleRequest(Llwu::kRtcAlarmModule, active); });
    rtc_.secondsInterrupt.connect([this] {
        // The request can start the wake-up reset within this very call, through llwu_.wakeup.
        // Dropping it afterwards lets the next second raise it anew.
        llwu_.setModuleRequest(Llwu::kRtcSecondsModule, true);
        llwu_.setModuleRequest(Llwu::kRtcSecondsModule, false);
    });
    // Each LPUART has its own interrupt line: index 1 uses Lpuart::kLine + 1. The number is
    // captured when wiring.
    for (auto& lpuart : lpuarts_)
        lpuart->interrupt.connect(
            [this, line = Lpuart::kLine + lpuart->index()](bool high) { nvic_.setLine(line, high); });
    llwu_.wakeup.connect([this] {
        if (powerMode_ == PowerMode::Vlls3) reset(ResetKind::VllsWakeup);
    });

    for (Signal<>* changed : {&sim_.clockChanged, &mcg_.clockChanged, &osc_.clockChanged})
        changed->connect([this] { clockTreeChanged(); });
    lcd_.outputChanged.connect([this] { lcdOutputChanged.emit(); });
    sim_.cop().bite.connect([this] { reset(ResetKind::Watchdog); });
    // Only noted here, since the request can come while a register write is still under way.
    // access() does the reset once that write has been logged and reported.
    scb_.systemResetRequested.connect([this] { systemResetRequested_ = true; });
    pmc_.isolationReleased.connect([this] { releasePins(); });
    // A clock gate that closes stops its LPUART mid-frame.
    sim_.gatesChanged.connect([this] {
        // Runs on any gate write, so powerDown is also called for an LPUART whose gate was closed
        // before.
        for (auto& lpuart : lpuarts_)
            if (!lpuart->clocked()) lpuart->powerDown();
        activityChanged.emit();
    });
}

// Gives the clock consumers their rates for the current power mode, so powerMode_ must be up to
// date before the call. In Stop, for example, SysTick and the bus clock of the COP get 0, while
// the LPO still comes in at 1000 Hz.
void Device::updateClockInputs(const ClockFrequencies& f) {
    const bool coreClocked = powerMode_ == PowerMode::Run || powerMode_ == PowerMode::Sleep;
    sysTick_.setProcessorClock(coreClocked ? f.core : 0U);
    // The bus clock stops in the stop modes, the LPO runs on; VLLS3 powers the COP off.
    sim_.cop().setInStop(!coreClocked);
    if (powerMode_ == PowerMode::Vlls3)
        sim_.cop().setClocks({});
    else
        sim_.cop().setClocks({kLpoHz, f.mcgIrclk, f.oscErclk, coreClocked ? f.bus : 0U});
    for (std::size_t i = 0; i < lpuarts_.size(); ++i) lpuarts_[i]->setSourceClock(f.lpuart[i]);
}

RegisterBlock* Device::blockAt(std::uint32_t address) const {
    // Finds the first block whose base lies above the address; the one before it is the only
    // candidate. 0x40048038 falls to the SIM at 0x40047000, as 0x1038 is within its 0x1108 bytes.
    // An address below the first base, or in a gap between blocks, gives nullptr.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                               [](std::uint32_t a, const RegisterBlock* b) { return a < b->base(); });
    if (it == blocks_.begin()) return nullptr;
    RegisterBlock* b = *std::prev(it);
    return b->contains(address) ? b : nullptr;
}

std::optional<Device::Decoded> Device::decode(std::uint32_t address) const {
    RegisterBlock* b = blockAt(address);
    if (!b) return std::nullopt;
    const auto ref = b->decode(address);
    if (!ref) return std::nullopt;
    return Decoded{b, *ref};
}

BusResult Device::access(std::uint32_t address, unsigned width, Dir dir, std::uint32_t value) {
    BusResult result;
    WriteOutcome written;
    RegisterBlock* block = blockAt(address);
    const auto ref = block ? block->decode(address) : std::nullopt;
    auto fault = [&](FaultKind kind) {
        result.fault = BusFault{kind, address, static_cast<std::uint8_t>(width), dir,
                                block ? std::string(block->name()) : std::string(),
                                ref ? block->registerName(*ref) : std::string()};
    };

    // The order decides which fault is reported when several apply: a wrong width on a block with
    // a closed gate is UnsupportedWidth, not ClockGated. The checks also make sure that block and
    // ref are valid before they are dereferenced.
    if (powerMode_ == PowerMode::Vlls3) {
        fault(FaultKind::PoweredDown);
    } else if (!ref) {
        fault(FaultKind::Unmapped);
    } else if (block->spec(*ref).width != width) {
        fault(FaultKind::UnsupportedWidth);
    } else if (!block->clocked()) {
        fault(FaultKind::ClockGated);
    } else if (dir == Dir::Read) {
        result.value = block->read(*ref);
    } else {
        written = block->write(*ref, value);
        noteStateChange();
    }
    const Access seen{nowPs(), address, static_cast<std::uint8_t>(width), dir,
                      dir == Dir::Read ? result.value : value, !result.ok()};
    // Faulted accesses are logged as well; a faulted read carries the value 0.
    log_.record(seen);
    // readsObserved_ spares reads the cost of building the record when nobody watches them.
    // Observers that did not choose Observed::Accesses get writes only.
    if (!observers_.empty() && (dir == Dir::Write || readsObserved_)) {
        const ObservedAccess observed{seen, block, ref,
                                      result.fault ? std::optional<FaultKind>(result.fault->kind) : std::nullopt,
                                      accessPc_ ? accessPc_() : std::nullopt};
        for (const Observer& o : observers_)
            if (dir == Dir::Write || o.observed == Observed::Accesses) o.observer(observed);
    }
    // After the access itself, so that a trace shows the write first.
    if (written.firstStoredOnly != 0) reportStoredOnly(*block, *ref, written);
    if (systemResetRequested_) {
        // Cleared before the reset, so that one request gives one reset.
        systemResetRequested_ = false;
        reset(ResetKind::Software);
    }
    return result;
}

Device::ObserverId Device::addAccessObserver(AccessObserver observer, Observed observed) {
    observers_.push_back(Observer{nextObserver_, observed, std::move(observer)});
    readsObserved_ = readsObserved_ || observed == Observed::Accesses;
    return nextObserver_++;
}

void Device::removeAccessObserver(ObserverId id) {
    std::erase_if(observers_, [id](const Observer& o) { return o.id == id; });
    // Worked out again rather than cleared, as another observer may still want reads.
    readsObserved_ = std::any_of(observers_.begin(), observers_.end(),
                                 [](const Observer& o) { return o.observed == Observed::Accesses; });
}

void Device::reportStoredOnly(const RegisterBlock& block, RegisterRef ref, const WriteOutcome& written) {
    // One change per reason, in the order of the fields.
    std::uint32_t left = written.firstStoredOnly;
    for (const Field& f : block.spec(ref).fields) {
        if ((f.mask() & left) == 0) continue;
        // Collects the fields with the same reason and takes them out of `left`, so they are not
        // reported again. If RTCCLKOUTSEL, CLKOUTSEL and USBSRC of SOPT2 are all flagged, the
        // first report has mask 0x10 | 0xE0 = 0xF0 for the clock output, the second 0x40000 for
        // USB.
        std::uint32_t same = 0;
        for (const Field& g : block.spec(ref).fields)
            if ((g.mask() & left) != 0 && g.why == f.why) same |= g.mask();
        left &= ~same;
        storedOnlyChanged.emit(StoredOnlyChange{nowPs(), &block, ref, same, written.fields, f.why});
    }
}

BusResult Device::read(std::uint32_t address, unsigned width) { return access(address, width, Dir::Read, 0); }

BusResult Device::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    return access(address, width, Dir::Write, value);
}

// Looks without touching: no log entry, no observer call, and neither clock gate nor power mode is
// checked, so registers can be inspected even in VLLS3. A wrong width gives nullopt.
std::optional<std::uint32_t> Device::peek(std::uint32_t address, unsigned width) const {
    const auto d = decode(address);
    if (!d || d->block->spec(d->ref).width != width) return std::nullopt;
    return d->block->peek(d->ref);
}

void Device::recordSkippedPolls(SkippedPolls stretch) {
    // Emitted first, because the next line moves the stretch into the log.
    pollsSkipped.emit(stretch);
    log_.recordSkipped(std::move(stretch));
}

void Device::runCycles(std::uint64_t cycles) {
    const std::uint32_t hz = clocks_.core;
    if (clock_.advanceCycles(cycles, hz) != 0) noteStateChange();
}

void Device::advanceTo(std::uint64_t timePs) {
    if (clock_.advanceTo(timePs) != 0) noteStateChange();
}

void Device::clockTreeChanged() {
    // OSC0 first learns what the MCG selects, then the MCG learns whether that oscillator is
    // present and ready. The frequencies are derived only after both.
    osc_.update(mcg_.clockSelect() == Mcg::kExternal, mcg_.oscillatorSelected());
    mcg_.update(osc_.clockPresent(), osc_.ready());
    const ClockFrequencies now = deriveClocks(*this);
    const bool moved = now != clocks_;
    clocks_ = now;
    // Needed even when no frequency moved: Run to Stop can leave them equal, yet SysTick and the
    // COP must lose their clocks.
    updateClockInputs(now);
    if (moved) {
        noteStateChange();
        clocksChanged.emit(now);
    }
    activityChanged.emit();  // an oscillator may have started or stopped, or the power mode moved
}

void Device::setPowerMode(PowerMode mode) {
    if (mode == powerMode_) return;
    // Set before clockTreeChanged, which reads the new mode through updateClockInputs.
    powerMode_ = mode;
    noteStateChange();
    if (mode == PowerMode::Vlls3)
        for (auto& lpuart : lpuarts_) lpuart->powerDown();
    clockTreeChanged();  // the stop modes stop the core clock
    powerModeChanged.emit(mode);
    lcdOutputChanged.emit();
}

PowerMode Device::sleep() {
    // Priorities and masking are not weighed here; whatever is enabled and pending counts as able
    // to preempt. A caller that knows better uses the overload.
    const bool pending = nvic_.anyEnabledPending() || scb_.sysTickPending() || scb_.pendSvPending();
    return sleep(pending ? PendingException::CouldPreempt : PendingException::None);
}

PowerMode Device::sleep(PendingException pending) {
    const bool sleepDeep = scb_.sleepDeep();
    // Something already pending keeps the core awake: the mode stays as it is. STOPA records this
    // only for a deep sleep, since a plain sleep is no stop entry.
    if (pending == PendingException::CouldPreempt) {
        if (sleepDeep) smc_.setStopAborted(true);
        return powerMode_;
    }
    if (!sleepDeep) {
        setPowerMode(PowerMode::Sleep);
        return powerMode_;
    }
    smc_.setStopAborted(false);
    if (!smc_.vlls3Selected()) {
        setPowerMode(PowerMode::Stop);
        return powerMode_;
    }
    setPowerMode(PowerMode::Vlls3);
    // A wake-up source already active ends the stop at once, once the core is off.
    if (llwu_.wakeupRequested()) events_.after(0, WakeupReset);
    return powerMode_;
}

void Device::reset(ResetKind kind) {
    // Each block gets the kind, so it can treat a wake-up from VLLS differently from other resets.
    for (RegisterBlock* b : blocks_) b->reset(kind);
    clockTreeChanged();
    lastReset_ = kind;
    noteStateChange();
    // Listeners run before the mode returns to Run, so after a wake-up they still see VLLS3;
    // powerModeChanged follows.
    resetDone.emit(kind);
    setPowerMode(PowerMode::Run);
    // Any reset but the wake-up from VLLS lets the pins go to their reset state.
    if (!pinsHeld()) releasePins();
    // Needed because setPowerMode returns early, without this signal, when the reset came in Run.
    lcdOutputChanged.emit();
}

namespace {

// The pin mux as the model knows it: which alternative of which pin carries which function.
struct PinMux {
    Pin pin;
    std::uint32_t alternative;
    PinFunction function;
};
// A pin and function pair without a row here is never carried: pinCarries gives false for it.
constexpr PinMux kPinMux[] = {
    {{0, 1}, 2, PinFunction::Lpuart0Rx},
    {{0, 2}, 2, PinFunction::Lpuart0Tx},
};

}  // namespace

void Device::releasePins() {
    for (auto& lpuart : lpuarts_) lpuart->releasePin();
}

// True only if the pins are not held, SOPT5 routes the function to its pin and the pin's MUX
// selects the listed alternative. For {0, 2} with Lpuart0Tx that means TXSRC 0 and MUX 2; MUX 1
// gives false.
bool Device::pinCarries(Pin pin, PinFunction function) const {
    if (pinsHeld()) return false;
    if (function == PinFunction::Lpuart0Tx && sim_.lpuartTxRoute(0) != Sim::LpuartTxRoute::Pin) return false;
    if (function == PinFunction::Lpuart0Rx && sim_.lpuartRxRoute(0) != Sim::LpuartRxRoute::Pin) return false;
    for (const PinMux& m : kPinMux) {
        if (m.function != function || m.pin.port != pin.port || m.pin.number != pin.number) continue;
        return Port::PCR_MUX.get(ports_.at(pin.port)->pcr(pin.number)) == m.alternative;
    }
    return false;
}

}  // namespace tdr71x::model
