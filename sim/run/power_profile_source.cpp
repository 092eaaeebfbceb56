// Turns a power profile file into a C++ source that defines
// defaultPowerProfile() with its figures as data, so that the simulator
// does not parse its built-in profile at every start:
//   power_profile_source PROFILE.yaml SOURCE-NAME OUTPUT.cpp
// The file is read as tdr71x-sim reads one (--power-profile): a bad one
// fails the build with its line and reason.
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "files.h"
#include "run/power_profile_file.h"

namespace {

using namespace tdr71x;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X\"\"", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string source(const model::PowerProfile& p, const std::string& from) {
    std::ostringstream out;
    out << "// Made by power_profile_source from " << from << "; do not edit.\n"
        << "#include \"run/power_profile_file.h\"\n\n"
        << "namespace tdr71x::run {\n\n"
        << "model::PowerProfile defaultPowerProfile() {\n"
        << "    model::PowerProfile p;\n"
        << "    p.name = " << quoted(p.name) << ";\n"
        << "    p.supplyMillivolts = " << p.supplyMillivolts << "U;\n";
    for (std::size_t i = 0; i < model::kSmcModes; ++i) {
        const model::ModeFigure& m = p.modes[i];
        out << "    p.modes[" << i << "] = {" << m.current << "ULL, " << m.clockHz << "U, " << m.perMhz << "ULL};  // "
            << model::toString(static_cast<model::SmcMode>(i)) << "\n";
    }
    for (std::size_t i = 0; i < model::kClockSources; ++i)
        out << "    p.sources[" << i << "] = " << p.sources[i] << "ULL;  // "
            << model::toString(static_cast<model::ClockSource>(i)) << "\n";
    for (std::size_t i = 0; i < model::kPeripherals; ++i) {
        const model::PeripheralFigure& f = p.peripherals[i];
        out << "    p.peripherals[" << i << "] = {" << f.clockGatePerMhz << "ULL, " << f.active << "ULL, " << f.enabled
            << "ULL, " << f.perFrameHz << "ULL};  // " << model::toString(static_cast<model::Peripheral>(i)) << "\n";
    }
    out << "    return p;\n}\n\n}  // namespace tdr71x::run\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: power_profile_source PROFILE.yaml SOURCE-NAME OUTPUT.cpp\n");
        return 2;
    }
    try {
        const model::PowerProfile profile = run::loadPowerProfile(argv[1]);
        files::writeFileAtomically(argv[3], source(profile, argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "power_profile_source: %s\n", e.what());
        return 1;
    }
    return 0;
}
