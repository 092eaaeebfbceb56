#include "vcd_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <iterator>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace tdr71x::trace {

namespace {

enum class Var : std::uint8_t { Tx, Rx, PowerMode, Lcden, RtcTaf, SupplyCurrent, Glass };

// One nanosecond: every viewer and decoder takes it in its stride (a run of
// seconds at 1 ps makes sigrok's decoders crawl). Edges round to the nearest ns.
constexpr std::uint64_t kPsPerUnit = 1000;

// The glass's pins, each a wire that is 1 in the phases in which the controller
// drives it (its waveform bit set, the pin enabled in its role), stepped at a
// nominal frame rate: the model does not derive one from GCR.
constexpr std::uint64_t kFramePs = model::kPsPerSecond / 64;

struct GlassPin {
    std::uint8_t pin;
    bool backPlane;
    std::string name;
};

std::vector<GlassPin> glassPins() {
    using W = model::GlassWiring;
    std::vector<GlassPin> pins;
    for (std::size_t c = 0; c < W::comPins.size(); ++c)
        pins.push_back({W::comPins[c], true, "com" + std::to_string(c) + "_p" + std::to_string(W::comPins[c])});
    for (std::size_t d = 0; d < W::frontPins.size(); ++d)
        for (const std::uint8_t p : W::frontPins[d])
            pins.push_back({p, false, "digit" + std::to_string(d + 1) + "_p" + std::to_string(p)});
    return pins;
}

struct VarInfo {
    char id;
    const char* type;
    const char* name;
};

// In the order of Var.
constexpr VarInfo kVars[] = {
    {'t', "wire", "lpuart0_tx"},
    {'r', "wire", "lpuart0_rx"},
    {'p', "string", "power_mode"},
    {'l', "wire", "lcden"},
    {'a', "wire", "rtc_taf"},
    {'i', "real", "supply_current"},
};
static_assert(std::size(kVars) == static_cast<std::size_t>(Var::SupplyCurrent) + 1);
constexpr char kSupplyCurrentId = 'i';

struct Change {
    std::uint64_t timePs;
    std::uint64_t order;  // arrival: keeps changes at one time in the order the model made them
    Var var;
    std::uint8_t value;  // a level, or a PowerMode
    double real = 0;     // the supply current

    bool operator>(const Change& other) const {
        return timePs != other.timePs ? timePs > other.timePs : order > other.order;
    }
};

}  // namespace

struct VcdWriter::State {
    State(model::Board& b, std::ostream& o, std::string n) : board(b), device(b.device()), out(o), name(std::move(n)) {}
    State(model::Board& b, std::unique_ptr<files::AtomicFile> f, std::string n)
        : board(b), device(b.device()), file(std::move(f)), out(file->stream()), name(std::move(n)) {}

    model::Board& board;
    model::Device& device;
    std::unique_ptr<files::AtomicFile> file;  // when the writer made the file: it appears whole at finish()
    std::ostream& out;
    std::string name;  // for errors
    std::priority_queue<Change, std::vector<Change>, std::greater<>> pending;
    std::uint64_t arrivals = 0;
    std::uint64_t startPs = 0;
    std::uint64_t writtenUnit = 0;  // the last timestamp written
    bool finished = false;
    bool current = false;  // the supply current is dumped

    // The glass: what the controller drives, as of its last change.
    const std::vector<GlassPin> pins = glassPins();
    std::vector<std::uint8_t> waveforms = std::vector<std::uint8_t>(pins.size(), 0);  // 0: not driven
    std::vector<std::uint8_t> levels = std::vector<std::uint8_t>(pins.size(), 0);     // as written
    unsigned phases = 0;                  // 0: the controller drives nothing
    std::uint64_t phaseAnchorPs = 0;      // phase A of a frame starts here
    std::uint64_t nextPhasePs = 0;
    unsigned nextPhase = 0;

    static std::string glassId(std::size_t i) { return "g" + std::to_string(i); }

    static double amps(model::Attoamps a) { return static_cast<double>(a) * 1e-18; }

    void value(Var var, std::uint8_t v, std::size_t pin = 0, double real = 0) {
        if (var == Var::Glass) {
            out << (v != 0 ? '1' : '0') << glassId(pin) << '\n';
            return;
        }
        const VarInfo& info = kVars[static_cast<std::size_t>(var)];
        if (var == Var::SupplyCurrent) {
            char text[32];
            std::snprintf(text, sizeof text, "r%.9g %c\n", real, info.id);
            out << text;
        } else if (var == Var::PowerMode)
            out << 's' << model::toString(static_cast<model::PowerMode>(v)) << ' ' << info.id << '\n';
        else
            out << (v != 0 ? '1' : '0') << info.id << '\n';
    }

    void stamp(std::uint64_t timePs) {
        const std::uint64_t unit = (timePs + kPsPerUnit / 2) / kPsPerUnit;
        if (unit == writtenUnit) return;
        out << '#' << unit << '\n';
        writtenUnit = unit;
    }

    void header(const model::PowerModel* power) {
        const std::uint64_t now = device.nowPs();
        current = power != nullptr;
        out << "$version tdr71x virtual board $end\n"
               "$comment power_mode is RUN, SLEEP, STOP or VLLS3; the glass pins are 1 in the phases the LCD "
               "drives them"
            << (current ? "; supply_current is in amperes" : "")
            << " $end\n"
               "$timescale 1 ns $end\n"
               "$scope module tdr71x $end\n";
        for (const VarInfo& v : kVars) {
            if (v.id == kSupplyCurrentId && !current) continue;
            out << "$var " << v.type << (v.id == kSupplyCurrentId ? " 64 " : " 1 ") << v.id << ' ' << v.name
                << " $end\n";
        }
        out << "$scope module glass $end\n";
        for (std::size_t i = 0; i < pins.size(); ++i)
            out << "$var wire 1 " << glassId(i) << ' ' << pins[i].name << " $end\n";
        out << "$upscope $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n";
        startPs = now;
        writtenUnit = (now + kPsPerUnit / 2) / kPsPerUnit;
        out << '#' << writtenUnit << '\n' << "$dumpvars\n";
        value(Var::Tx, device.lpuart(0).txLine().levelAt(now));
        value(Var::Rx, board.terminal().txLine().levelAt(now));
        value(Var::PowerMode, static_cast<std::uint8_t>(device.powerMode()));
        value(Var::Lcden, device.lcd().enabled());
        value(Var::RtcTaf, device.rtc().alarmFlag());
        if (current) value(Var::SupplyCurrent, 0, 0, amps(power->current()));
        sampleGlass(now);
        for (std::size_t i = 0; i < pins.size(); ++i) {
            levels[i] = level(i, phaseAt(now));
            value(Var::Glass, levels[i], i);
        }
        out << "$end\n";
    }

    // ---- The glass's phases.

    unsigned phaseAt(std::uint64_t timePs) const {
        if (phases == 0) return 0;
        return static_cast<unsigned>(((timePs - phaseAnchorPs) / (kFramePs / phases)) % phases);
    }

    std::uint8_t level(std::size_t i, unsigned phase) const {
        return phases != 0 && ((waveforms[i] >> phase) & 1U) != 0 ? 1 : 0;
    }

    // Takes what the controller drives now; from `timePs` on the phases follow it.
    void sampleGlass(std::uint64_t timePs) {
        const model::Lcd& lcd = device.lcd();
        const model::PowerMode mode = device.powerMode();
        const bool stopped = (mode == model::PowerMode::Stop || mode == model::PowerMode::Vlls3) && lcd.stopsInStopModes();
        const bool driving = lcd.enabled() && !stopped;
        const unsigned count = driving ? static_cast<unsigned>(__builtin_popcount(lcd.phaseMask())) : 0;
        if (count != phases) {
            phases = count;
            phaseAnchorPs = timePs;
        }
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const unsigned pin = pins[i].pin;
            const bool role = lcd.pinEnabled(pin) && lcd.backPlane(pin) == pins[i].backPlane;
            waveforms[i] = role ? static_cast<std::uint8_t>(lcd.waveform(pin) & lcd.phaseMask()) : 0;
        }
        if (phases != 0) {
            const std::uint64_t step = kFramePs / phases;
            const std::uint64_t since = timePs - phaseAnchorPs;
            nextPhasePs = phaseAnchorPs + (since / step + 1) * step;
            nextPhase = static_cast<unsigned>((since / step + 1) % phases);
        }
    }

    void writeGlass(std::uint64_t timePs, unsigned phase) {
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const std::uint8_t v = level(i, phase);
            if (v == levels[i]) continue;
            stamp(timePs);
            value(Var::Glass, v, i);
            levels[i] = v;
        }
    }

    // Everything up to `horizonPs`: nothing reported later can lie before the clock.
    void flush(std::uint64_t horizonPs) {
        for (;;) {
            const bool change = !pending.empty() && pending.top().timePs <= horizonPs;
            const bool phase = phases != 0 && nextPhasePs <= horizonPs;
            if (!change && !phase) return;
            if (phase && (!change || nextPhasePs < pending.top().timePs)) {
                writeGlass(nextPhasePs, nextPhase);
                nextPhasePs += kFramePs / phases;
                nextPhase = (nextPhase + 1) % phases;
                continue;
            }
            const Change c = pending.top();
            pending.pop();
            stamp(c.timePs);
            value(c.var, c.value, 0, c.real);
        }
    }

    void report(Var var, std::uint64_t timePs, std::uint8_t v, double real = 0) {
        if (finished) return;
        pending.push(Change{timePs, arrivals++, var, v, real});
        flush(device.nowPs());
    }

    // A transmitter cut its frame: its changes after `timePs`, not yet written, never happen.
    void withdraw(Var var, std::uint64_t timePs) {
        std::vector<Change> kept;
        while (!pending.empty()) {
            const Change c = pending.top();
            pending.pop();
            if (c.var != var || c.timePs <= timePs) kept.push_back(c);
        }
        for (const Change& c : kept) pending.push(c);
    }

    // The controller's state may have changed now.
    void glassChanged() {
        if (finished) return;
        const std::uint64_t now = device.nowPs();
        flush(now);
        sampleGlass(now);
        writeGlass(now, phaseAt(now));
    }

    void finish() {
        if (finished) return;
        finished = true;
        const std::uint64_t end = device.nowPs();
        flush(end);
        stamp(end);
        endPs = end;
        out.flush();
        if (file) {
            try {
                file->commit();
            } catch (const files::FileError& e) {
                throw std::runtime_error(std::string("vcd: ") + e.what());
            }
        } else if (!out) {
            throw std::runtime_error("vcd: cannot write " + name);
        }
    }
    std::uint64_t endPs = 0;
};

namespace {

std::unique_ptr<files::AtomicFile> create(const std::filesystem::path& path) {
    try {
        return std::make_unique<files::AtomicFile>(path);
    } catch (const files::FileError& e) {
        throw std::runtime_error(std::string("vcd: cannot create ") + e.what());
    }
}

}  // namespace

VcdWriter::VcdWriter(model::Board& board, std::ostream& out, model::PowerModel* power)
    : state_(std::make_shared<State>(board, out, "the dump")) {
    attach(power);
}

VcdWriter::VcdWriter(model::Board& board, const std::filesystem::path& path, model::PowerModel* power)
    : state_(std::make_shared<State>(board, create(path), path.string())) {
    attach(power);
}

VcdWriter::~VcdWriter() {
    try {
        finish();
    } catch (const std::exception&) {
        // Nobody is left to tell; finish() reports it to a caller that asks.
    }
}

void VcdWriter::finish() { state_->finish(); }

void VcdWriter::attach(model::PowerModel* power) {
    State& s = *state_;
    model::Device& device = s.device;
    s.header(power);
    const std::weak_ptr<State> weak = state_;
    const auto to = [weak](Var var) {
        return [weak, var](std::uint64_t timePs, std::uint8_t v) {
            if (const auto state = weak.lock()) state->report(var, timePs, v);
        };
    };
    device.lpuart(0).txLine().edgeDriven.connect(
        [f = to(Var::Tx)](const model::LineEdge& e) { f(e.timePs, e.level); });
    device.lpuart(0).txLine().withdrawn.connect([weak](std::uint64_t timePs) {
        if (const auto state = weak.lock()) state->withdraw(Var::Tx, timePs);
    });
    s.board.terminal().txLine().edgeDriven.connect(
        [f = to(Var::Rx)](const model::LineEdge& e) { f(e.timePs, e.level); });
    device.powerModeChanged.connect([f = to(Var::PowerMode), &device](model::PowerMode mode) {
        f(device.nowPs(), static_cast<std::uint8_t>(mode));
    });
    device.lcd().enabledChanged.connect([f = to(Var::Lcden), &device](bool level) { f(device.nowPs(), level); });
    device.rtc().alarmFlagChanged.connect([f = to(Var::RtcTaf), &device](bool level) { f(device.nowPs(), level); });
    // What the controller drives changes with a write of its registers, LCDEN, a stop or a reset.
    const auto glass = [weak] {
        if (const auto state = weak.lock()) state->glassChanged();
    };
    device.lcdOutputChanged.connect(glass);
    device.lcd().enabledChanged.connect([glass](bool) { glass(); });
    device.powerModeChanged.connect([glass](model::PowerMode) { glass(); });
    device.resetDone.connect([glass](model::ResetKind) { glass(); });
    if (power) {
        power->changed.connect([weak, last = power->current()](const model::PowerChange& c) mutable {
            if (c.current == last) return;  // a change of phase, or of a state that draws the same
            last = c.current;
            if (const auto state = weak.lock()) state->report(Var::SupplyCurrent, c.timePs, 0, State::amps(c.current));
        });
    }
}

std::vector<std::string> VcdWriter::signals() const {
    std::vector<std::string> names;
    for (const VarInfo& v : kVars)
        if (v.id != kSupplyCurrentId || state_->current) names.push_back(std::string("tdr71x.") + v.name);
    for (const GlassPin& p : glassPins()) names.push_back("tdr71x.glass." + p.name);
    return names;
}

void VcdWriter::writeSaveFile(const std::filesystem::path& vcd, const std::filesystem::path& save) const {
    const State& s = *state_;
    const std::unique_ptr<files::AtomicFile> file = create(save);
    std::ostream& out = file->stream();
    // The whole run across the wave pane, the SST closed. GTKWave 3.3 shows
    // 2^-zoom / 200 time units per pixel (measured); the pane is taken a little
    // narrower than it is, so that the end of the run is always in view.
    constexpr int kWidth = 1400, kHeight = 800, kSignalsWidth = 260, kWavePixels = 1000;
    const double units = std::max(1.0, static_cast<double>(s.endPs - s.startPs) / static_cast<double>(kPsPerUnit));
    const double zoom = -std::log2(200.0 * units / kWavePixels);
    char zoomLine[64];
    std::snprintf(zoomLine, sizeof zoomLine, "*%.6f -1", zoom);
    out << "[*] GTKWave save file written by tdr71x-sim beside its dump: gtkwave " << save.filename().string() << "\n"
        << "[dumpfile] \"" << std::filesystem::absolute(vcd).string() << "\"\n"
        << "[timestart] " << (s.startPs + kPsPerUnit / 2) / kPsPerUnit << "\n"
        << "[size] " << kWidth << ' ' << kHeight << "\n"
        << "[pos] -1 -1\n"
        << zoomLine << "\n"
        << "[treeopen] tdr71x.\n"
        << "[treeopen] tdr71x.glass.\n"
        << "[signals_width] " << kSignalsWidth << "\n"
        << "[sst_expanded] 0\n"
        << "[sst_vpaned_height] 200\n";
    // Each as a bit or a string; the supply current as an analog step curve
    // (GTKWave's TR_ANALOG_STEP), three rows high.
    for (const std::string& name : signals()) {
        if (name == std::string("tdr71x.") + kVars[static_cast<std::size_t>(Var::SupplyCurrent)].name)
            out << "@8028\n" << name << "\n@20000\n-\n@20000\n-\n@20000\n-\n";
        else
            out << "@28\n" << name << "\n";
    }
    try {
        file->commit();
    } catch (const files::FileError& e) {
        throw std::runtime_error(std::string("vcd: ") + e.what());
    }
}

}  // namespace tdr71x::trace
