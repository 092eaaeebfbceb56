#include "vcd_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tdr71x::trace {

namespace {

enum class Var : std::uint8_t { Tx, Rx, PowerMode, Lcden, RtcTaf };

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
};
static_assert(std::size(kVars) == static_cast<std::size_t>(Var::RtcTaf) + 1);

struct Change {
    std::uint64_t timePs;
    std::uint64_t order;  // arrival: keeps changes at one time in the order the model made them
    Var var;
    std::uint8_t value;  // a level, or a PowerMode

    bool operator>(const Change& other) const {
        return timePs != other.timePs ? timePs > other.timePs : order > other.order;
    }
};

}  // namespace

struct VcdWriter::State {
    State(model::Board& b, std::ostream& o, std::string n) : board(b), device(b.device()), out(o), name(std::move(n)) {}
    State(model::Board& b, std::unique_ptr<std::ofstream> f, std::string n)
        : board(b), device(b.device()), file(std::move(f)), out(*file), name(std::move(n)) {}

    model::Board& board;
    model::Device& device;
    std::unique_ptr<std::ofstream> file;  // when the writer made the file
    std::ostream& out;
    std::string name;  // for errors
    std::priority_queue<Change, std::vector<Change>, std::greater<>> pending;
    std::uint64_t arrivals = 0;
    std::uint64_t writtenPs = 0;  // the last timestamp written
    bool finished = false;

    void value(Var var, std::uint8_t v) {
        const VarInfo& info = kVars[static_cast<std::size_t>(var)];
        if (var == Var::PowerMode)
            out << 's' << model::toString(static_cast<model::PowerMode>(v)) << ' ' << info.id << '\n';
        else
            out << (v != 0 ? '1' : '0') << info.id << '\n';
    }

    void stamp(std::uint64_t timePs) {
        if (timePs == writtenPs) return;
        out << '#' << timePs << '\n';
        writtenPs = timePs;
    }

    void header() {
        const std::uint64_t now = device.nowPs();
        out << "$version tdr71x virtual board $end\n"
               "$comment power_mode is RUN, SLEEP, STOP or VLLS3 $end\n"
               "$timescale 1 ps $end\n"
               "$scope module tdr71x $end\n";
        for (const VarInfo& v : kVars) out << "$var " << v.type << " 1 " << v.id << ' ' << v.name << " $end\n";
        out << "$upscope $end\n"
               "$enddefinitions $end\n"
            << '#' << now << '\n'
            << "$dumpvars\n";
        writtenPs = now;
        value(Var::Tx, device.lpuart(0).txLine().levelAt(now));
        value(Var::Rx, board.terminal().txLine().levelAt(now));
        value(Var::PowerMode, static_cast<std::uint8_t>(device.powerMode()));
        value(Var::Lcden, device.lcd().enabled());
        value(Var::RtcTaf, device.rtc().alarmFlag());
        out << "$end\n";
    }

    // Everything up to `horizonPs`: nothing reported later can lie before the clock.
    void flush(std::uint64_t horizonPs) {
        while (!pending.empty() && pending.top().timePs <= horizonPs) {
            const Change c = pending.top();
            pending.pop();
            stamp(c.timePs);
            value(c.var, c.value);
        }
    }

    void report(Var var, std::uint64_t timePs, std::uint8_t v) {
        if (finished) return;
        pending.push(Change{timePs, arrivals++, var, v});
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

    void finish() {
        if (finished) return;
        finished = true;
        const std::uint64_t end = device.nowPs();
        flush(end);
        stamp(end);
        out.flush();
        if (!out) throw std::runtime_error("vcd: cannot write " + name);
    }
};

namespace {

std::unique_ptr<std::ofstream> create(const std::filesystem::path& path) {
    errno = 0;
    auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*file)
        throw std::runtime_error("vcd: cannot create " + path.string() + (errno ? ": " + std::string(std::strerror(errno)) : ""));
    return file;
}

}  // namespace

VcdWriter::VcdWriter(model::Board& board, std::ostream& out)
    : state_(std::make_shared<State>(board, out, "the dump")) {
    attach();
}

VcdWriter::VcdWriter(model::Board& board, const std::filesystem::path& path)
    : state_(std::make_shared<State>(board, create(path), path.string())) {
    attach();
}

VcdWriter::~VcdWriter() {
    try {
        finish();
    } catch (const std::exception&) {
        // Nobody is left to tell; finish() reports it to a caller that asks.
    }
}

void VcdWriter::finish() { state_->finish(); }

void VcdWriter::attach() {
    State& s = *state_;
    model::Device& device = s.device;
    s.header();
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
}

}  // namespace tdr71x::trace
