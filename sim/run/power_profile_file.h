// Power profile files: the board's supply-current figures in YAML.
//
//   name: TDR71X evaluation board
//   supply: 3 V
//   modes:
//     run:   {current: 5 mA, at: 48 MHz, per_mhz: 100 uA/MHz}
//     ...
//     vlls3: {current: 1.5 uA}
//   clock_sources: {hirc: 400 uA, ...}
//   peripherals:
//     lpuart0: {clock_gate: 1 uA/MHz, active: 50 uA}
//     lcd: {clock_gate: 0.5 uA/MHz, enabled: 0.5 uA, per_frame_hz: 30 nA/Hz}
//     ...
//
// Every key is required and no other is allowed; every figure carries its
// unit (A, mA, uA or µA, nA, pA; per MHz or per Hz; Hz, kHz, MHz; V, mV) and
// is read exactly, as decimal. The simulator carries the shipped profile,
// sim/power_profiles/tdr71x_evb.yaml, compiled in at build time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/power_profile.h"

namespace tdr71x::run {

class PowerProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A profile from YAML text; `source` names it in errors ("file:line:column: reason").
model::PowerProfile parsePowerProfile(std::string_view text, const std::string& source);
// Far above any profile.
inline constexpr std::uint64_t kMaxPowerProfileBytes = 1ULL << 20;

// A profile file, a regular file of at most kMaxPowerProfileBytes; a
// PowerProfileError names the file, the line and what is wrong.
model::PowerProfile loadPowerProfile(const std::filesystem::path& path);

// The shipped profile, as compiled in: its figures as data, made from its
// text at build time (power_profile_source.cpp), and the text itself.
model::PowerProfile defaultPowerProfile();
std::string_view defaultPowerProfileText();
// Where it came from in the source tree: sim/power_profiles/tdr71x_evb.yaml.
std::string_view defaultPowerProfileSource();

}  // namespace tdr71x::run
