// The board's supply current, from the device state and a power profile,
// integrated exactly over virtual time.
//
// The model samples what draws current (the power mode, the core and bus
// clocks, the clock sources that run, the open clock gates, the LPUARTs'
// frames, the LCD and its frame rate) whenever the device reports that any of
// it may have changed, and adds current × time for the stretch since the last
// change. Currents are integers in attoamperes and times in picoseconds, so
// every charge is an exact integer: no sampling, no rounding on the way.
//
// Charges are kept for the whole run, per power mode, per phase (names the
// front end gives and switches between) and per wake cycle: a cycle runs from
// a reset to the next wake-up reset. For each phase the model also keeps what
// its RUN time would have cost in WAIT or VLPR, so a front end can say what
// the firmware would save by not polling in RUN.
//
// A front end polls current(), run() and cycles(), or subscribes to changed and
// cycleCompleted. Like the device, the model is single threaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "power_profile.h"
#include "signal.h"

namespace tdr71x::model {

class Device;
class StateArchive;

// What the supply feeds, as the current depends on it.
struct PowerState {
    SmcMode mode = SmcMode::Run;
    std::uint32_t coreHz = 0;  // 0 in the stop modes
    std::uint32_t busHz = 0;   // 0 in the stop modes
    std::uint8_t sources = 0;  // a bit per ClockSource that runs in this mode
    std::uint16_t gates = 0;   // a bit per Peripheral whose clock gate is open
    std::uint8_t lpuartActive = 0;  // bit n: LPUARTn shifts a frame out or in
    bool lcdOn = false;             // the LCD drives the glass
    std::uint32_t lcdClockHz = 0;   // its clock: the frame rate is lcdClockHz / lcdFrameDivisor
    std::uint32_t lcdFrameDivisor = 1;

    bool has(ClockSource s) const { return ((sources >> static_cast<unsigned>(s)) & 1U) != 0; }
    bool gateOpen(Peripheral p) const { return ((gates >> static_cast<unsigned>(p)) & 1U) != 0; }
    bool lpuartBusy(unsigned index) const { return ((lpuartActive >> index) & 1U) != 0; }
    double lcdFrameHz() const;

    bool operator==(const PowerState&) const = default;
};

// The state of `device` now.
PowerState samplePowerState(const Device& device);

// The current the board draws in `state`.
Attoamps supplyCurrent(const PowerProfile& profile, const PowerState& state);

// `state` with its RUN time spent in `mode` instead: WAIT keeps every clock and
// peripheral; VLPR runs the core at the profile's VLPR clock from the LIRC
// (2 MHz, or 8 MHz above that) with the 48 MHz IRC off. Other states are kept.
PowerState instead(const PowerState& state, SmcMode mode, const PowerProfile& profile);
inline constexpr std::array<SmcMode, 2> kAlternatives = {SmcMode::Wait, SmcMode::Vlpr};

// Attoampere-picoseconds: 1e-30 C.
using Charge = unsigned __int128;
double coulombs(Charge charge);

struct Tally {
    std::uint64_t timePs = 0;
    Charge charge = 0;

    void add(std::uint64_t ps, Attoamps current) {
        timePs += ps;
        charge += static_cast<Charge>(current) * ps;
    }
    // Average current in amperes; 0 over no time.
    double averageAmps() const;
};

struct PhaseTally {
    Tally tally;
    // The phase's charge had its RUN time been spent in kAlternatives[i].
    std::array<Charge, kAlternatives.size()> instead{};
};

struct EnergyBreakdown {
    Tally total;
    std::array<Tally, kSmcModes> modes{};
    std::vector<PhaseTally> phases;  // by phase index

    const Tally& mode(SmcMode m) const { return modes[static_cast<std::size_t>(m)]; }
};

struct WakeCycle {
    std::uint64_t startPs = 0;
    std::uint64_t endPs = 0;  // the wake-up reset that ended it; the present time while open
    EnergyBreakdown energy;
};

// The current from a time on: a change of the state, or of the phase.
struct PowerChange {
    std::uint64_t timePs;
    PowerState state;
    Attoamps current;
    std::size_t phase;  // index into phaseNames(), or kNoPhase
};

inline constexpr std::size_t kNoPhase = static_cast<std::size_t>(-1);

class PowerModel {
public:
    // Starts counting at the device's present time, in phase 0 if there are phases.
    PowerModel(Device& device, PowerProfile profile, std::vector<std::string> phaseNames = {});
    ~PowerModel();
    PowerModel(const PowerModel&) = delete;
    PowerModel& operator=(const PowerModel&) = delete;

    const PowerProfile& profile() const { return profile_; }
    std::span<const std::string> phaseNames() const { return phaseNames_; }

    // ---- Now.
    Attoamps current() const { return current_; }
    const PowerState& state() const { return state_; }
    std::size_t phase() const { return phase_; }

    // ---- Totals up to the device's present time.
    EnergyBreakdown run() const;
    // Completed cycles, each ended by a wake-up reset.
    const std::vector<WakeCycle>& cycles() const { return cycles_; }
    WakeCycle openCycle() const;

    // Every change of the state or the phase, the first at the start; at most kMaxChanges
    // are kept (the totals go on counting beyond them).
    static constexpr std::size_t kMaxChanges = 1U << 20;
    const std::vector<PowerChange>& changes() const { return changes_; }
    std::uint64_t changesDropped() const { return dropped_; }

    // Counts afresh from the device's present time, as a model made now
    // would: no totals, cycles or changes before it, in phase 0 (a board's next run).
    void restart();

    // ---- Inputs.
    // The time from now on belongs to `phase` (an index into phaseNames()).
    void setPhase(std::size_t phase);
    // Samples the device now; the device's own signals call it at every change.
    void update();

    // ---- Subscriptions.
    Signal<PowerChange> changed;
    Signal<WakeCycle> cycleCompleted;

    // Snapshots: the present state and every total (the profile and the
    // phases' names are the model's settings, not its state).
    void archiveState(StateArchive& a);

private:
    void integrate(std::uint64_t nowPs);
    void record(std::uint64_t nowPs);
    void addTo(EnergyBreakdown& energy, std::uint64_t ps) const;
    void onReset(bool wakeup);
    EnergyBreakdown emptyBreakdown() const;

    Device& device_;
    PowerProfile profile_;
    std::vector<std::string> phaseNames_;
    std::shared_ptr<PowerModel*> self_;  // lets the device's slots outlive the model

    PowerState state_;
    Attoamps current_ = 0;
    std::array<Attoamps, kAlternatives.size()> currentInstead_{};
    std::size_t phase_ = kNoPhase;
    std::uint64_t lastPs_ = 0;

    EnergyBreakdown run_;
    WakeCycle open_;
    std::vector<WakeCycle> cycles_;
    std::vector<PowerChange> changes_;
    std::uint64_t dropped_ = 0;
};

}  // namespace tdr71x::model
