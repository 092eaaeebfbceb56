/*
 * Gives the names of modes, clock sources and peripherals as text and checks that a mode's current
 * figure can be scaled with the core clock. The check returns the reason for a rejection, or
 * nothing if the figure is usable, and supplyCurrent relies on it when it extrapolates below the
 * reference clock.
 */
#include "power_profile.h"

namespace tdr71x::model {

// The views point at string literals, so they stay valid for the whole program. A value outside
// the enumeration yields "?".
std::string_view toString(SmcMode mode) {
    switch (mode) {
        case SmcMode::Run: return "RUN";
        case SmcMode::Wait: return "WAIT";
        case SmcMode::Vlpr: return "VLPR";
        case SmcMode::Vlpw: return "VLPW";
        case SmcMode::Stop: return "STOP";
        case SmcMode::Vlps: return "VLPS";
        case SmcMode::Lls: return "LLS";
        case SmcMode::Vlls3: return "VLLS3";
    }
    return "?";
}

std::string_view toString(ClockSource source) {
    switch (source) {
        case ClockSource::Hirc: return "hirc";
        case ClockSource::Lirc8MHz: return "lirc_8mhz";
        case ClockSource::Lirc2MHz: return "lirc_2mhz";
        case ClockSource::Osc0: return "osc0";
        case ClockSource::RtcOscillator: return "rtc_oscillator";
    }
    return "?";
}

std::string_view toString(Peripheral peripheral) {
    switch (peripheral) {
        case Peripheral::PortA: return "porta";
        case Peripheral::PortB: return "portb";
        case Peripheral::PortC: return "portc";
        case Peripheral::PortD: return "portd";
        case Peripheral::PortE: return "porte";
        case Peripheral::Lcd: return "lcd";
        case Peripheral::Lpuart0: return "lpuart0";
        case Peripheral::Lpuart1: return "lpuart1";
        case Peripheral::Rtc: return "rtc";
    }
    return "?";
}

std::optional<std::string> checkModeFigure(SmcMode mode, const ModeFigure& figure) {
    // Modes without a running core clock have nothing to scale, so their clock and slope are not
    // looked at.
    if (!clocked(mode)) return std::nullopt;
    if (figure.clockHz == 0) return "needs the core clock its current holds at (\"at\")";
    // Both sides are scaled by a million to stay in integers. At 48 MHz and 5 mA, a slope of 0.1
    // mA per MHz passes (4.8 mA) and 0.11 fails (5.28 mA); equality passes and means no current at
    // 0 MHz.
    const unsigned __int128 slope = static_cast<unsigned __int128>(figure.perMhz) * figure.clockHz;
    if (slope > static_cast<unsigned __int128>(figure.current) * 1'000'000U)
        return "per_mhz times the reference clock exceeds the current: it would be negative at low clocks";
    return std::nullopt;
}

}  // namespace tdr71x::model
