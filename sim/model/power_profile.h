// The figures of a board's supply current: a current per power mode (at a
// reference core clock, with a per-MHz term for the clocked modes), an adder
// per clock source, and per peripheral an adder per MHz of bus clock while its
// clock gate is open plus what its activity draws. The power model turns a
// device state into a current with them; a profile file holds them (the
// simulator ships one with typical figures).
//
// Currents are integers in attoamperes (1e-18 A), so a sum of figures and the
// charge integrated from it are exact; every figure a profile can write in
// microamperes or nanoamperes is represented without rounding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tdr71x::model {

// Attoamperes: 1 A is 1e18.
using Attoamps = std::uint64_t;
inline constexpr Attoamps kAttoampsPerMicroamp = 1'000'000'000'000ULL;

// The power modes of the system mode controller, as the supply sees them.
// The device model's RUN, SLEEP, STOP and VLLS3 are refined by SMC PMCTRL:
// RUNM selects VLPR (and WFI from it VLPW), STOPM selects VLPS or LLS.
enum class SmcMode : std::uint8_t { Run, Wait, Vlpr, Vlpw, Stop, Vlps, Lls, Vlls3 };
inline constexpr std::size_t kSmcModes = 8;

// "RUN", "WAIT", "VLPR", ...; the profile's keys are the same in lower case.
std::string_view toString(SmcMode mode);
// RUN, WAIT, VLPR and VLPW run the core or bus clock; the others are stop modes.
constexpr bool clocked(SmcMode mode) { return static_cast<std::uint8_t>(mode) < 4; }

enum class ClockSource : std::uint8_t {
    Hirc,           // the 48 MHz internal clock
    Lirc8MHz,       // the low internal clock at 8 MHz
    Lirc2MHz,       // the low internal clock at 2 MHz
    Osc0,           // OSC0's crystal oscillator
    RtcOscillator,  // the RTC's 32.768 kHz oscillator
};
inline constexpr std::size_t kClockSources = 5;
std::string_view toString(ClockSource source);  // the profile's key: "hirc", "lirc_8mhz", ...

// The peripherals whose clock gates the model knows, in the order of their
// gate bits; names are the profile's keys.
enum class Peripheral : std::uint8_t { PortA, PortB, PortC, PortD, PortE, Lcd, Lpuart0, Lpuart1, Rtc };
inline constexpr std::size_t kPeripherals = 9;
std::string_view toString(Peripheral peripheral);  // "porta", ..., "lcd", "lpuart0", "lpuart1", "rtc"

struct ModeFigure {
    Attoamps current = 0;      // at `clockHz` of core clock (clocked modes)
    std::uint32_t clockHz = 0;  // the reference core clock; 0 for the stop modes
    Attoamps perMhz = 0;       // per MHz of core clock away from the reference (clocked modes)
};

struct PeripheralFigure {
    Attoamps clockGatePerMhz = 0;  // per MHz of bus clock while the gate is open
    Attoamps active = 0;           // LPUART: while a frame is shifted out or in
    Attoamps enabled = 0;          // LCD: while it drives the glass, whatever its frame rate
    Attoamps perFrameHz = 0;       // LCD: per hertz of frame rate
};

struct PowerProfile {
    std::string name;            // the profile's own description
    std::uint32_t supplyMillivolts = 0;  // the supply the figures hold at
    std::array<ModeFigure, kSmcModes> modes{};
    std::array<Attoamps, kClockSources> sources{};
    std::array<PeripheralFigure, kPeripherals> peripherals{};

    const ModeFigure& mode(SmcMode m) const { return modes[static_cast<std::size_t>(m)]; }
    Attoamps source(ClockSource s) const { return sources[static_cast<std::size_t>(s)]; }
    const PeripheralFigure& peripheral(Peripheral p) const { return peripherals[static_cast<std::size_t>(p)]; }
};

// What is wrong with a clocked mode's figures taken together, if anything: its
// per-MHz term may not take the current below zero at 0 MHz.
std::optional<std::string> checkModeFigure(SmcMode mode, const ModeFigure& figure);

}  // namespace tdr71x::model
