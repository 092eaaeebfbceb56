/*
 * Turns the device's register state into a supply current and integrates that current over virtual
 * time. Device signals lead to update, which samples a PowerState, prices it with supplyCurrent
 * and records a change if the state differs. The current is taken as constant between events, so
 * update, setPhase and onReset call integrate first, while the old current, mode and phase are
 * still in place. The same charge goes to two accounts, the whole run and the open wake cycle, and
 * a wake-up reset closes the latter. Sums stay in integers, attoamps times picoseconds, and become
 * floating point only when reported.
 */
#include "power_model.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "device.h"

namespace tdr71x::model {

namespace {

using u128 = unsigned __int128;

constexpr std::uint32_t kRunmVlpr = 2;
constexpr std::uint32_t kStopmVlps = 2;
constexpr std::uint32_t kStopmLls = 3;
constexpr std::uint32_t kHzPerMhz = 1'000'000U;

// A low-power mode counts only if PMPROT also permits it: RUNM = 2 without AVLP is still Run, and
// STOPM = 3 without ALLS is a plain Stop. The test for low-power run also separates Vlpw from Wait
// during a sleep.
SmcMode smcMode(const Device& device) {
    const Smc& smc = device.smc();
    const std::uint32_t pmctrl = smc.peek({Smc::PMCTRL});
    const std::uint32_t pmprot = smc.peek({Smc::PMPROT});
    const bool lowPowerRun = Smc::PMCTRL_RUNM.get(pmctrl) == kRunmVlpr && Smc::PMPROT_AVLP.in(pmprot);
    switch (device.powerMode()) {
        case PowerMode::Run: return lowPowerRun ? SmcMode::Vlpr : SmcMode::Run;
        case PowerMode::Sleep: return lowPowerRun ? SmcMode::Vlpw : SmcMode::Wait;
        case PowerMode::Stop: {
            const std::uint32_t stopm = Smc::PMCTRL_STOPM.get(pmctrl);
            if (stopm == kStopmVlps && Smc::PMPROT_AVLP.in(pmprot)) return SmcMode::Vlps;
            if (stopm == kStopmLls && Smc::PMPROT_ALLS.in(pmprot)) return SmcMode::Lls;
            return SmcMode::Stop;
        }
        case PowerMode::Vlls3: return SmcMode::Vlls3;
    }
    return SmcMode::Run;
}

std::uint8_t bit(ClockSource s) { return static_cast<std::uint8_t>(1U << static_cast<unsigned>(s)); }

// The block whose clock gate a peripheral's figure belongs to.
const RegisterBlock& blockOf(const Device& device, Peripheral p) {
    switch (p) {
        case Peripheral::PortA:
        case Peripheral::PortB:
        case Peripheral::PortC:
        case Peripheral::PortD:
        // Needs PortA to PortE to be consecutive enumerators in port order, since the distance
        // from PortA is the port index.
        case Peripheral::PortE: return device.port(static_cast<unsigned>(p) - static_cast<unsigned>(Peripheral::PortA));
        case Peripheral::Lcd: return device.lcd();
        case Peripheral::Lpuart0: return device.lpuart(0);
        case Peripheral::Lpuart1: return device.lpuart(1);
        case Peripheral::Rtc: return device.rtc();
    }
    return device.rtc();
}

}  // namespace

double PowerState::lcdFrameHz() const {
    // The divisor is also tested so that a state without one gives 0 and not a division by zero.
    if (!lcdOn || lcdFrameDivisor == 0) return 0.0;
    return static_cast<double>(lcdClockHz) / static_cast<double>(lcdFrameDivisor);
}

PowerState samplePowerState(const Device& device) {
    PowerState s;
    s.mode = smcMode(device);
    const bool running = clocked(s.mode);
    const ClockFrequencies f = device.clocks();
    // Outside the clocked modes both frequencies keep their defaults, whatever the clock tree last
    // derived.
    if (running) {
        s.coreHz = f.core;
        s.busHz = f.bus;
    }

    // Clock sources. The stop modes stop the 48 MHz IRC; the LIRC and OSC0 run
    // on in them only when told to (IREFSTEN, EREFSTEN); VLLS3 powers the MCG off.
    const Mcg& mcg = device.mcg();
    const std::uint32_t c1 = mcg.peek({Mcg::C1});
    const bool irclken = Mcg::C1_IRCLKEN.in(c1);
    // IREFSTEN: the LIRC keeps running in the stop modes.
    const bool lircOn = running ? (irclken || mcg.clockStatus() == Mcg::kLirc)
                                : (irclken && Mcg::C1_IREFSTEN.in(c1) && s.mode != SmcMode::Vlls3);
    const bool erefsten = Osc::CR_EREFSTEN.in(device.osc().peek({Osc::CR}));
    // This says only that the mode lets OSC0 run. Whether it does run is asked of the block where
    // oscOn is used.
    const bool oscOn = running || erefsten;
    if (running && f.irc48m != 0) s.sources |= bit(ClockSource::Hirc);
    if (lircOn)
        s.sources |= bit(Mcg::C2_IRCS.in(mcg.peek({Mcg::C2})) ? ClockSource::Lirc8MHz : ClockSource::Lirc2MHz);
    if (device.osc().running() && oscOn) s.sources |= bit(ClockSource::Osc0);
    // OSCE alone decides here, in every mode including VLLS3, whereas the LCD clock below asks
    // whether the oscillator is actually running.
    if (Rtc::CR_OSCE.in(device.rtc().peek({Rtc::CR}))) s.sources |= bit(ClockSource::RtcOscillator);

    for (std::size_t i = 0; i < kPeripherals; ++i)
        if (blockOf(device, static_cast<Peripheral>(i)).clocked()) s.gates = static_cast<std::uint16_t>(s.gates | (1U << i));
    for (unsigned i = 0; i < 2; ++i) {
        const Lpuart& u = device.lpuart(i);
        if (u.transmitting() || u.receiving()) s.lpuartActive = static_cast<std::uint8_t>(s.lpuartActive | (1U << i));
    }

    // The LCD's frame rate: GCR SOURCE 0 clocks it from the 32.768 kHz crystal
    // (the RTC's oscillator or OSC0), SOURCE 1 from the alternate clock
    // (ALTSOURCE: OSCERCLK or MCGIRCLK) divided by ALTDIV (1, 64, 256, 512).
    // A frame takes (4 + LCLK) x 128 clocks, half of that with FFR.
    const Lcd& lcd = device.lcd();
    // The LCD may be on with a clock of 0, for example when its source is stopped. It then still
    // draws its enabled figure, but nothing per frame.
    s.lcdOn = lcd.enabled() && (running || !lcd.stopsInStopModes());
    if (s.lcdOn) {
        const std::uint32_t gcr = lcd.gcr();
        const std::uint32_t lclk = Lcd::GCR_LCLK.get(gcr);
        const bool alternate = Lcd::GCR_SOURCE.in(gcr);
        const bool fastFrames = Lcd::GCR_FFR.in(gcr);
        if (!alternate) {
            const bool crystal = device.rtc().oscillatorRunning() || (device.osc().clockPresent() && oscOn);
            s.lcdClockHz = crystal ? kCrystalHz : 0U;
        } else {
            constexpr std::uint32_t kAltDividers[] = {1, 64, 256, 512};
            const bool oscerclk = !Lcd::GCR_ALTSOURCE.in(gcr);
            const std::uint32_t source = oscerclk ? (oscOn ? f.oscErclk : 0U) : (lircOn ? f.mcgIrclk : 0U);
            // The division truncates to whole hertz: a source of 8 MHz with ALTDIV 2 gives 8000000
            // / 256 = 31250 Hz.
            s.lcdClockHz = source / kAltDividers[Lcd::GCR_ALTDIV.get(gcr)];
        }
        // Kept as a divisor so that the state stays in integers and compares exactly. LCLK 4 gives
        // 8 x 128 = 1024, which from 32768 Hz is 32 frames a second, or 64 with FFR.
        s.lcdFrameDivisor = (4U + lclk) * (fastFrames ? 64U : 128U);
    }
    return s;
}

// Adds the mode's figure, corrected for the core clock, to the figures of open gates, running
// sources, busy LPUARTs and the LCD. The result depends on the two arguments alone, so it can also
// price states the device is not in, as those from instead.
Attoamps supplyCurrent(const PowerProfile& profile, const PowerState& s) {
    const ModeFigure& m = profile.mode(s.mode);
    // Sums scaled by 1e6 (per-MHz terms times hertz), divided once.
    u128 scaled = static_cast<u128>(m.current) * kHzPerMhz;
    if (clocked(s.mode)) {
        // The mode's current holds at m.clockHz, and perMhz corrects it for the real clock. With a
        // figure given at 48 MHz and a core at 24 MHz, the result is current minus 24 x perMhz.
        // The reference is subtracted last because the unsigned sum would wrap if the difference
        // of the clocks were taken first.
        const u128 above = static_cast<u128>(m.perMhz) * s.coreHz;
        const u128 reference = static_cast<u128>(m.perMhz) * m.clockHz;
        // A profile's figures keep this at or above 0 at 0 MHz (checkModeFigure).
        scaled = scaled + above >= reference ? scaled + above - reference : 0;
    }
    for (std::size_t i = 0; i < kPeripherals; ++i)
        if (s.gateOpen(static_cast<Peripheral>(i)))
            scaled += static_cast<u128>(profile.peripherals[i].clockGatePerMhz) * s.busHz;
    u128 total = scaled / kHzPerMhz;

    for (std::size_t i = 0; i < kClockSources; ++i)
        if (s.has(static_cast<ClockSource>(i))) total += profile.sources[i];
    for (unsigned i = 0; i < 2; ++i)
        if (s.lpuartBusy(i)) total += profile.peripheral(i == 0 ? Peripheral::Lpuart0 : Peripheral::Lpuart1).active;
    if (s.lcdOn) {
        const PeripheralFigure& lcd = profile.peripheral(Peripheral::Lcd);
        total += lcd.enabled;
        // Multiplies before dividing so that a fractional frame rate is not lost: 32768 / 896
        // counts as about 36.57 frames a second, not 36.
        if (s.lcdFrameDivisor != 0) total += static_cast<u128>(lcd.perFrameHz) * s.lcdClockHz / s.lcdFrameDivisor;
    }
    // A sum too large for Attoamps is held at its maximum, as a plain cast would wrap to a small
    // current.
    return total > std::numeric_limits<Attoamps>::max() ? std::numeric_limits<Attoamps>::max()
                                                        : static_cast<Attoamps>(total);
}

// Gives the state as it would be had the core spent this time in another mode. Only Run time is
// replaced. Any other state comes back unchanged, so its alternative costs the same as the real
// one.
PowerState instead(const PowerState& state, SmcMode mode, const PowerProfile& profile) {
    if (state.mode != SmcMode::Run) return state;
    PowerState t = state;
    t.mode = mode;
    if (mode == SmcMode::Vlpr) {
        const std::uint32_t core = profile.mode(SmcMode::Vlpr).clockHz;
        // The bus keeps its ratio to the core: 48 MHz core, 24 MHz bus and a 4 MHz VLPR figure
        // give a 2 MHz bus. The product is formed in 64 bits because it would overflow 32.
        t.busHz = state.coreHz != 0 ? static_cast<std::uint32_t>(std::uint64_t{state.busHz} * core / state.coreHz)
                                    : core;
        t.coreHz = core;
        // The internal oscillators are swapped for the one LIRC range that can supply this core
        // clock, 8 MHz above 2 MHz and otherwise 2 MHz. OSC0 and the RTC oscillator stay as they
        // were.
        t.sources = static_cast<std::uint8_t>(t.sources & ~(bit(ClockSource::Hirc) | bit(ClockSource::Lirc8MHz) |
                                                             bit(ClockSource::Lirc2MHz)));
        t.sources |= bit(core > 2'000'000U ? ClockSource::Lirc8MHz : ClockSource::Lirc2MHz);
    }
    return t;
}

// One unit is an attoamp for a picosecond, 1e-18 x 1e-12 = 1e-30 C. For example, 1 uA for 1 s is
// 1e12 x 1e12 = 1e24 units, or 1e-6 C.
double coulombs(Charge charge) { return static_cast<double>(charge) * 1e-30; }

double Tally::averageAmps() const {
    if (timePs == 0) return 0.0;
    return static_cast<double>(charge) / static_cast<double>(timePs) * 1e-18;
}

PowerModel::PowerModel(Device& device, PowerProfile profile, std::vector<std::string> phaseNames)
    : device_(device),
      profile_(std::move(profile)),
      phaseNames_(std::move(phaseNames)),
      self_(std::make_shared<PowerModel*>(this)) {
    restart();
    // The handlers hold only a weak pointer to self_, which dies with the model. A signal emitted
    // after that finds lock() empty and does nothing, so the device may outlive the model.
    const std::weak_ptr<PowerModel*> weak = self_;
    const auto sample = [weak] {
        if (const auto self = weak.lock()) (*self)->update();
    };
    device_.activityChanged.connect(sample);
    device_.clocksChanged.connect([sample](const ClockFrequencies&) { sample(); });
    device_.powerModeChanged.connect([sample](PowerMode) { sample(); });
    device_.resetDone.connect([weak](ResetKind kind) {
        if (const auto self = weak.lock()) (*self)->onReset(kind == ResetKind::VllsWakeup);
    });
}

PowerModel::~PowerModel() = default;

// Starts all accounts afresh from the present time and device state. The starting state becomes
// the first entry of changes_, so the list describes the run from its beginning, but changed is
// not emitted for it.
void PowerModel::restart() {
    lastPs_ = device_.nowPs();
    phase_ = phaseNames_.empty() ? kNoPhase : 0;
    run_ = emptyBreakdown();
    open_ = WakeCycle{lastPs_, lastPs_, emptyBreakdown()};
    cycles_.clear();
    changes_.clear();
    dropped_ = 0;
    state_ = samplePowerState(device_);
    current_ = supplyCurrent(profile_, state_);
    for (std::size_t i = 0; i < kAlternatives.size(); ++i)
        currentInstead_[i] = supplyCurrent(profile_, instead(state_, kAlternatives[i], profile_));
    changes_.push_back(PowerChange{lastPs_, state_, current_, phase_});
}

void archiveState(StateArchive& a, PowerState& s) {
    a.fields(s.mode, s.coreHz, s.busHz, s.sources, s.gates, s.lpuartActive, s.lcdOn, s.lcdClockHz, s.lcdFrameDivisor);
}
void archiveState(StateArchive& a, Tally& t) { a.fields(t.timePs, t.charge); }
void archiveState(StateArchive& a, PhaseTally& t) { a.fields(t.tally, t.instead); }
void archiveState(StateArchive& a, EnergyBreakdown& e) { a.fields(e.total, e.modes, e.phases); }
void archiveState(StateArchive& a, WakeCycle& c) { a.fields(c.startPs, c.endPs, c.energy); }
void archiveState(StateArchive& a, PowerChange& c) { a.fields(c.timePs, c.state, c.current, c.phase); }

void PowerModel::archiveState(StateArchive& a) {
    a.fields(state_, current_, currentInstead_, phase_, lastPs_, run_, open_, cycles_, changes_, dropped_);
    // addTo uses phase_ as an index into the phase tallies, so a restored value outside this run's
    // names is reported. The names themselves are not archived.
    if (phase_ != kNoPhase && phase_ >= phaseNames_.size()) a.malformed("its phase is not one of this run's");
}

EnergyBreakdown PowerModel::emptyBreakdown() const {
    EnergyBreakdown e;
    e.phases.resize(phaseNames_.size());
    return e;
}

// Charges ps picoseconds at the present current_, so it is right only for a stretch in which state
// and phase did not change. Without a phase only the total and the mode are charged.
void PowerModel::addTo(EnergyBreakdown& energy, std::uint64_t ps) const {
    energy.total.add(ps, current_);
    energy.modes[static_cast<std::size_t>(state_.mode)].add(ps, current_);
    if (phase_ == kNoPhase) return;
    PhaseTally& p = energy.phases[phase_];
    p.tally.add(ps, current_);
    for (std::size_t i = 0; i < kAlternatives.size(); ++i) p.instead[i] += static_cast<Charge>(currentInstead_[i]) * ps;
}

void PowerModel::integrate(std::uint64_t nowPs) {
    // Several events at one instant add nothing after the first, and time already charged is not
    // charged twice.
    if (nowPs <= lastPs_) return;
    const std::uint64_t ps = nowPs - lastPs_;
    addTo(run_, ps);
    addTo(open_.energy, ps);
    lastPs_ = nowPs;
}

void PowerModel::update() {
    const std::uint64_t now = device_.nowPs();
    integrate(now);
    const PowerState s = samplePowerState(device_);
    // Many signals leave the sampled state as it was, and these record nothing. The time up to now
    // has been charged all the same.
    if (s == state_) return;
    state_ = s;
    current_ = supplyCurrent(profile_, s);
    for (std::size_t i = 0; i < kAlternatives.size(); ++i)
        currentInstead_[i] = supplyCurrent(profile_, instead(s, kAlternatives[i], profile_));
    record(now);
}

void PowerModel::record(std::uint64_t nowPs) {
    const PowerChange change{nowPs, state_, current_, phase_};
    // Past kMaxChanges the list keeps its oldest entries and counts the rest in dropped_.
    // Listeners are still told of each change, and the energy sums do not depend on the list.
    if (changes_.size() < kMaxChanges) changes_.push_back(change);
    else ++dropped_;
    changed.emit(change);
}

void PowerModel::setPhase(std::size_t phase) {
    // An unknown phase or the present one is ignored. With no phase names every call ends here.
    if (phase >= phaseNames_.size() || phase == phase_) return;
    const std::uint64_t now = device_.nowPs();
    integrate(now);
    phase_ = phase;
    record(now);
}

void PowerModel::onReset(bool wakeup) {
    const std::uint64_t now = device_.nowPs();
    integrate(now);
    // Only a VLLS wake-up completes a cycle. After another reset the open cycle is discarded,
    // though its charge remains in run_.
    if (wakeup) {
        open_.endPs = now;
        cycles_.push_back(std::move(open_));
        cycleCompleted.emit(cycles_.back());
    }
    // Whatever ran before a power-on reset was no wake cycle: counting starts again.
    open_ = WakeCycle{now, now, emptyBreakdown()};
}

// Adds the time since the last event to a copy, so reading the totals between events changes
// neither run_ nor lastPs_.
EnergyBreakdown PowerModel::run() const {
    EnergyBreakdown e = run_;
    const std::uint64_t now = device_.nowPs();
    if (now > lastPs_) addTo(e, now - lastPs_);
    return e;
}

WakeCycle PowerModel::openCycle() const {
    WakeCycle c = open_;
    const std::uint64_t now = device_.nowPs();
    if (now > lastPs_) addTo(c.energy, now - lastPs_);
    c.endPs = std::max(now, c.startPs);
    return c;
}

}  // namespace tdr71x::model
