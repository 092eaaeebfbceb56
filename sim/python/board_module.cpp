// tdr71x._board: the virtual board for Python, a thin front end over the run
// library's Session. The package tdr71x (tdr71x/__init__.py) builds the
// user's Board on this one: expect() with Python's regular expressions,
// run_until() with a Python condition, the events as named tuples.
//
// Time is virtual: every timeout and duration is in seconds of the board's
// time, measured from the run's start (the last reset()).
//
// A snapshot (tdr71x.Snapshot) is the whole run as a value: what a snapshot
// file holds, the expect cursor with it, and the last register accesses.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "emu/firmware_image.h"
#include "files.h"
#include "run/power_profile_file.h"
#include "run/session.h"
#include "run/session_report.h"
#include "snapshot/snapshot_file.h"
#include "text/closest.h"
#include "text/escapes.h"
#include "text/numbers.h"
#include "trace/access_history.h"

namespace py = pybind11;

namespace tdr71x::python {

namespace {

// The firmware halted (a fault, a lockup, a failed check): tdr71x.FirmwareHalted.
class Halted : public std::runtime_error {
public:
    // The summary travels with the message so that raiseHalted() can put `reason` and `detail` on
    // the Python exception as attributes instead of leaving them to be parsed out of the text.
    Halted(const std::string& message, run::HaltSummary what) : std::runtime_error(message), summary(std::move(what)) {}
    run::HaltSummary summary;
};

// The Python exception types, made when the module is.
PyObject* g_error = nullptr;
// Each of these holds the reference PyErr_NewExceptionWithDoc() returned and is not released here,
// so the types stay alive for the translator even if Python code deletes the module's attributes.
PyObject* g_imageError = nullptr;
PyObject* g_halted = nullptr;
PyObject* g_timeout = nullptr;
PyObject* g_snapshotError = nullptr;

// Turns seconds from Python into whole picoseconds: 0.0015 becomes 1500000000. The limits in the
// message are written out by hand and have to follow kMaxDurationPs.
std::uint64_t psOf(double seconds, const char* what) {
    // The finiteness test is needed for NaN, which makes both comparisons false and would pass
    // them. The range has to be settled before llround(), whose result is unspecified when the
    // value does not fit.
    if (!std::isfinite(seconds) || seconds < 0 ||
        seconds > static_cast<double>(text::kMaxDurationPs) / static_cast<double>(model::kPsPerSecond))
        throw std::invalid_argument(std::string(what) + " must be a number of virtual seconds from 0 to 1000000, not " +
                                    std::to_string(seconds));
    return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(model::kPsPerSecond)));
}

// A double holds every whole number only up to 2^53, about 9007 seconds in picoseconds. Later
// times are rounded, so compare and subtract in picoseconds and convert last.
double secondsOf(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerSecond); }

// Runs in Board's initializer list, before the session is built: a bad engine name or battery size
// is refused with no session made. Both are std::invalid_argument, a ValueError in Python.
run::SessionOptions sessionOptions(const std::filesystem::path& image, const std::optional<std::filesystem::path>& profile,
                                   const std::string& engine, double batteryMah) {
    run::SessionOptions o;
    o.image = image;
    o.console = run::ConsoleKind::Stdio;
    o.quiet = true;
    // "fast" assigns nothing and takes the engine SessionOptions starts with, so a change of that
    // default changes what "fast" means here.
    if (engine == "reference") o.engine = emu::Engine::Reference;
    else if (engine != "fast")
        throw std::invalid_argument("engine " + text::quotedText(engine) + " is not one: fast or reference");
    // As in psOf(), NaN would pass the two comparisons, hence the finiteness test. Zero is
    // refused, 1000000 itself is allowed.
    if (!std::isfinite(batteryMah) || batteryMah <= 0 || batteryMah > 1e6)
        throw std::invalid_argument("battery_mah must be more than 0 and at most 1000000");
    o.batteryMah = batteryMah;
    if (profile) {
        o.powerProfile = run::loadPowerProfile(*profile);
        o.powerProfileFile = *profile;
    }
    return o;
}

// The run at one moment, in memory: tdr71x.Snapshot.
struct BoardSnapshot {
    // The image it belongs to, the board's time and the session's state; the
    // expect cursor is a section of its own, which the command line ignores.
    snapshot::SnapshotFile file;
    // Differs from file.timePs, which is the device's own clock and does not start at the run's
    // origin. It stays 0 in a snapshot read from a file; restore() does not use it.
    std::uint64_t runPs = 0;  // from its run's start
    // The board that took it, whose device the accesses point into.
    std::uint64_t board = 0;
    // Empty when the board keeps no history. They are not part of `file`, so write() leaves them
    // out and a snapshot read back from disk has none.
    std::vector<model::ObservedAccess> accesses;

    // snapshot() saves under this name and restore() looks for it. A file without the section
    // restores with the cursor at 0, so renaming it would quietly lose the cursor of files already
    // written.
    static constexpr std::string_view kCursorSection = "expect cursor";

    void write(const std::filesystem::path& path) const { snapshot::writeSnapshotFile(path, file); }
    std::string describe() const {
        return "<tdr71x.Snapshot of " + file.image.name + " at " + text::preciseSeconds(runPs) + ">";
    }
};

// Every method that lets virtual time pass to wait for something goes through runWithin(), which
// handles the GIL, Ctrl-C, Python exceptions and halts. The others read or change the session
// where it stands. Offsets into the console, the cursor among them, count bytes from the start of
// the recorder's console text.
class Board {
public:
    Board(const std::filesystem::path& image, const std::optional<std::filesystem::path>& powerProfile,
          const std::string& engine, double batteryMah, std::size_t keepAccesses)
        : session_(sessionOptions(image, powerProfile, engine, batteryMah)), id_(++boardsMade_) {
        // With keep_accesses 0 there is no history at all, and recentAccesses() gives an empty
        // list. The lambda keeps `this`, so a Board must stay at the address where it was built.
        if (keepAccesses > 0)
            history_.emplace(session_.device(), keepAccesses, [this](std::uint32_t pc) {
                // Asked for at each call rather than captured, so the names follow whatever image
                // the core holds then; without one the function name is empty.
                const emu::FirmwareImage* loaded = session_.core().image();
                return loaded ? loaded->functionOffset(pc) : std::string();
            });
        // Comes after the history is in place, so that accesses made from the start of the run on
        // can be recorded.
        session_.start();
    }

    // ---- The run.
    void reset() {
        session_.restart(run::Script{}, std::nullopt);
        session_.start();
        // The new run's console begins empty. A cursor left from the old run could lie beyond its
        // end, where find() matches nothing, and expectExact() would miss text that is there.
        cursor_ = 0;
        // id_ stays as it is, so a snapshot this board took before the reset still brings its
        // accesses back in restore().
        if (history_) history_->clear();
    }
    // Resets the device alone: the run's origin, the console cursor and the access history are
    // left as they are, unlike in reset().
    void pressReset() { session_.device().reset(model::ResetKind::PowerOn); }
    double time() const { return secondsOf(session_.runPs()); }

    // The result can be dropped: with no condition given, runWithin() returns false at the time
    // limit or throws.
    void runFor(double seconds) { runWithin(psOf(seconds, "seconds"), {}, false); }

    // True once `condition` holds, checked at each event and millisecond of
    // virtual time; false when `timeout` passed first.
    bool waitUntil(const std::function<bool()>& condition, double timeout) {
        return runWithin(
            psOf(timeout, "timeout"),
            [&condition] {
                // runWithin() has released the GIL for the run, and calling a Python object
                // without it is undefined. An exception from the condition is caught in
                // runWithin() and raised again after the run.
                py::gil_scoped_acquire gil;
                return condition();
            },
            false);
    }

    // True once `look` says so; asked whenever the console has grown.
    bool waitForConsole(const std::function<bool()>& look, double timeout) {
        // Text already on the console does not count as growth: with 120 bytes there now, `look`
        // is first asked at 121 or more. A caller that cares about the existing text has to check
        // it before waiting.
        std::size_t seen = consoleSize();
        return runWithin(
            psOf(timeout, "timeout"),
            [this, &look, &seen] {
                // Compared without the GIL, so that Python is entered only when there is something
                // new to look at and not at each event.
                if (consoleSize() == seen) return false;
                // Noted before `look` is asked, so a refusal is not followed by the same question
                // about the same text.
                seen = consoleSize();
                py::gil_scoped_acquire gil;
                return look();
            },
            true);
    }

    // True once the console shows `text` after the cursor, which then moves past it.
    bool expectExact(const std::string& text, double timeout) {
        // Checked before the first look, so a bad timeout is refused even when the text is already
        // on the console.
        const std::uint64_t forPs = psOf(timeout, "timeout");
        // Held by reference, so that each look searches the console as it has grown by then.
        const std::string& console = session_.recorder().console();
        const auto look = [&] {
            // Each look starts again at the cursor, not at the newest bytes, so a text that
            // arrives in several pieces is found once complete. With the cursor at 10 and "ready"
            // at 14, the cursor moves to 19. An empty text matches at once and moves nothing.
            const std::size_t at = console.find(text, cursor_);
            // The cursor stays put on a miss, so a wait that times out consumes nothing.
            if (at == std::string::npos) return false;
            cursor_ = at + text.size();
            return true;
        };
        // Text printed earlier but not yet matched counts, and is found without any virtual time
        // passing, even if the firmware has halted since.
        if (look()) return true;
        return runWithin(forPs, look, true);
    }

    // ---- The console.
    void write(const std::string& bytes) { session_.board().terminal().type(bytes); }
    std::size_t consoleSize() const { return session_.recorder().console().size(); }
    py::bytes consoleFrom(std::size_t from) const {
        const std::string& console = session_.recorder().console();
        // substr() throws when the start lies beyond the end; the clamp turns that into empty
        // bytes. The result is bytes and not str because firmware can print what is not valid
        // UTF-8.
        return py::bytes(console.substr(std::min(from, console.size())));
    }
    std::size_t cursor() const { return cursor_; }
    // Keeps the cursor within the console: 500 on a console of 120 bytes becomes 120, and the next
    // byte printed is still searched.
    void setCursor(std::size_t at) { cursor_ = std::min(at, consoleSize()); }
    // The console's last `count` lines, the unfinished one included, as printable text.
    std::string consoleTail(std::size_t count) const {
        const std::vector<run::ConsoleLine> lines = session_.recorder().lines();
        std::string out;
        // The comparison guards an unsigned subtraction: 25 lines with a count of 10 start at 15,
        // while 3 lines start at 0 instead of wrapping to a huge index.
        for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
            out += text::printable(lines[i].text) + "\n";
        return out;
    }

    // ---- What the board shows.
    std::string glass() const { return session_.board().glass().text(); }
    std::vector<int> glassDigits() const {
        const auto& d = session_.board().glass().digits;
        return {d.begin(), d.end()};
    }
    std::string powerMode() const { return std::string(model::toString(session_.device().powerMode())); }
    std::vector<std::tuple<double, std::string>> resets() const {
        std::vector<std::tuple<double, std::string>> out;
        for (const run::ResetEvent& r : session_.recorder().resets())
            out.emplace_back(secondsOf(r.timePs - session_.originPs()), std::string(model::toString(r.cause)));
        return out;
    }
    // Every console line, glass change, power-mode change and reset, in time order.
    std::vector<std::tuple<double, std::string, std::string>> events() const {
        const run::Recorder& r = session_.recorder();
        // Recorded times are on the device's clock. Subtracting the origin is unsigned arithmetic,
        // so it counts on the recorder holding nothing from before the run's start.
        const std::uint64_t origin = session_.originPs();
        std::vector<std::tuple<std::uint64_t, int, std::string, std::string>> all;
        for (const run::ConsoleLine& l : r.lines()) all.emplace_back(l.timePs, 0, "console", text::printable(l.text));
        for (const run::GlassEvent& g : r.glass()) all.emplace_back(g.timePs, 1, "glass", g.text);
        for (const run::PowerEvent& p : r.power()) all.emplace_back(p.timePs, 2, "power", std::string(model::toString(p.mode)));
        for (const run::ResetEvent& e : r.resets()) all.emplace_back(e.timePs, 3, "reset", std::string(model::toString(e.cause)));
        // Only the time is compared, and the sort is stable, so events of the same picosecond keep
        // the order they were added in: console, glass, power, reset. A plain std::sort could swap
        // them from one call to the next change of data.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        std::vector<std::tuple<double, std::string, std::string>> out;
        // Seconds are made only after sorting, so the order rests on exact picoseconds and not on
        // rounded doubles.
        for (auto& [t, order, kind, value] : all) out.emplace_back(secondsOf(t - origin), std::move(kind), std::move(value));
        return out;
    }
    std::optional<std::string> halt() const {
        const auto& h = session_.halt();
        if (!h) return std::nullopt;
        return h->reason + (h->detail.empty() ? "" : ": " + h->detail);
    }

    // ---- Registers and memory.
    std::vector<std::string> blockNames() const {
        std::vector<std::string> names;
        for (const model::RegisterBlock* b : session_.device().blocks()) names.emplace_back(b->name());
        return names;
    }
    // An array of registers gives one name for each element. The names come from registerName(),
    // which registerNamed() also compares with, so each name listed here is accepted by
    // readRegister() and writeRegister().
    std::vector<std::string> registerNames(const std::string& block) const {
        const model::RegisterBlock& b = blockNamed(block);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < b.registers().size(); ++i)
            for (std::uint16_t e = 0; e < b.registers()[i].count; ++e)
                names.push_back(b.registerName({static_cast<std::uint16_t>(i), e}));
        return names;
    }
    // What the firmware would read, without a read's side effects (a flag that clears on read stays).
    std::uint32_t readRegister(const std::string& block, const std::string& name) const {
        const model::RegisterBlock& b = blockNamed(block);
        return b.peek(registerNamed(b, name));
    }
    // A write through the bus, as the core would make it.
    void writeRegister(const std::string& block, const std::string& name, std::uint64_t value) {
        const model::RegisterBlock& b = blockNamed(block);
        const model::RegisterRef ref = registerNamed(b, name);
        const unsigned width = b.spec(ref).width;
        // The width is in bytes. Without this check the loop below would drop the high bits: 0x1FF
        // for a one-byte register would be written as 0xFF.
        if (value > b.spec(ref).widthMask())
            throw std::invalid_argument(std::string(b.name()) + " " + name + " is " + std::to_string(8 * width) +
                                        " bits wide: " + std::to_string(value) + " does not fit");
        std::vector<std::uint8_t> bytes(width);
        // Lowest byte first, as the little-endian core lays out a value: 0x1234 in a two-byte
        // register becomes 34 12. The bytes go out in one call, so that the register is written as
        // a whole.
        for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        if (!session_.core().writeMemory(b.addressOf(ref), bytes))
            throw std::runtime_error("the bus refused a write of " + std::string(b.name()) + " " + name +
                                     (b.clocked() ? "" : ": its clock gate is closed"));
    }
    py::bytes readMemory(std::uint32_t address, std::size_t size) const {
        // Tested before the buffer is allocated, since the size comes straight from the Python
        // caller.
        if (size > kMaxMemoryBytes) throw std::invalid_argument("at most 1 MiB at a time");
        std::string out(size, '\0');
        // Reads straight into the string's buffer. On a refusal the exception discards it, so a
        // caller does not get a partly filled result.
        if (!session_.core().readMemory(address, std::span(reinterpret_cast<std::uint8_t*>(out.data()), size)))
            throw std::runtime_error("cannot read " + std::to_string(size) + " bytes at " + hex(address) +
                                     ": not all of them are memory or a register");
        return py::bytes(out);
    }
    void writeMemory(std::uint32_t address, const std::string& data) {
        if (!session_.core().writeMemory(address, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())))
            throw std::runtime_error("cannot write " + std::to_string(data.size()) + " bytes at " + hex(address) +
                                     ": not all of them are RAM, flash or a whole register");
    }
    std::vector<std::string> recentAccesses(std::size_t count) const {
        return history_ ? history_->lines(count, session_.originPs()) : std::vector<std::string>{};
    }

    // ---- Energy and the report.
    std::string energyJson() const { return report::energyJson(session_.power(), session_.energyOptions()).dump(); }
    std::string energyTable() const { return session_.energyTable(); }
    std::string reportJson() const {
        std::ostringstream out;
        run::writeJsonReport(session_, outcome(), out);
        return out.str();
    }
    void writeReport(const std::filesystem::path& path) const {
        std::string error;
        // The session reports a failed write by its return value and a message; thrown here, it
        // reaches Python as tdr71x.Error.
        if (!session_.writeReport(outcome(), path, error)) throw std::runtime_error(error);
    }

    // ---- Snapshots.
    BoardSnapshot snapshot() const {
        // Gathers the parts restore() takes apart again: the identity for the image check, the
        // session's state, the cursor section, and the id that says whether the accesses may be
        // put back.
        BoardSnapshot s;
        s.file.image = session_.imageIdentity();
        s.file.timePs = session_.device().nowPs();
        session_.save(s.file.state);
        // Stored as 64 bits whatever the size of std::size_t, so the section has the same form on
        // each platform; restore() reads it into the same type.
        s.file.state.save(BoardSnapshot::kCursorSection, std::uint64_t{cursor_});
        s.runPs = session_.runPs();
        s.board = id_;
        if (history_) s.accesses = history_->held();
        return s;
    }
    // The run as `s` holds it, checked first (`name` says which in a refusal):
    // what the board refuses leaves it as it was.
    void restore(const BoardSnapshot& s, const std::string& name = "the snapshot") {
        // Runs before anything is changed. It gets the name itself, so it stays outside the try
        // block, which would put the name in front a second time.
        snapshot::checkImage(s.file.image, session_.imageIdentity(), name);
        std::uint64_t cursor = 0;  // a file of the command line's: no expect has matched yet
        try {
            if (s.file.state.has(BoardSnapshot::kCursorSection))
                s.file.state.restore(BoardSnapshot::kCursorSection, cursor);
            // The saved cursor is still in a local at this point, so if the session refuses the
            // state, cursor_ and the history have not been touched.
            session_.restore(s.file.state);
        } catch (const model::SnapshotError& e) {
            throw model::SnapshotError(name + ": " + e.what());
        }
        // Has to follow the session's restore, because setCursor() clamps to the console as it is
        // now: a saved cursor of 80 would be cut to 20 if the console before the restore had 20
        // bytes.
        setCursor(static_cast<std::size_t>(cursor));
        // A snapshot from a file has board 0, which is no board's id, so its restore clears the
        // history as another board's does.
        if (!history_) return;
        // Another board's accesses name that board's blocks.
        if (s.board == id_) history_->replace(s.accesses);
        else history_->clear();
    }
    // A snapshot file: this module's or tdr71x-sim's (--snapshot-at, --snapshot-on-failure).
    void restoreFile(const std::filesystem::path& path) {
        BoardSnapshot s;
        try {
            s.file = snapshot::readSnapshotFile(path, session_.imageIdentity());
        } catch (const files::FileError& e) {
            // A file that cannot be read is thus a SnapshotError in Python too, like one that does
            // not fit, and callers need to catch only one type.
            throw model::SnapshotError(e.what());
        }
        restore(s, path.string());
    }
    void writeSnapshot(const std::filesystem::path& path) const { snapshot().write(path); }

private:
    static constexpr std::size_t kMaxMemoryBytes = 1U << 20;
    // Wall time, not the board's. Each look takes the GIL, so doing it at each call of the
    // condition would slow the run; at this interval Ctrl-C still feels prompt.
    static constexpr auto kSignalsEvery = std::chrono::milliseconds(100);

    static std::string hex(std::uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", v);
        return text;
    }

    // A wait that timed out still counts as passed in the report, since runWithin() only returns
    // false for it; a halt alone makes the run a failure here.
    run::Outcome outcome() const { return session_.halt() ? run::Outcome::FirmwareHalted : run::Outcome::Passed; }

    // Block names are matched whatever the case of the argument: it is raised to upper case and
    // compared with the device's names as they stand, so a block can only be found if its own name
    // is upper case.
    const model::RegisterBlock& blockNamed(const std::string& name) const {
        std::vector<std::string_view> names;
        for (const model::RegisterBlock* b : session_.device().blocks()) {
            std::string upper = name;
            // toupper() is undefined for negative values, which the bytes of a non-ASCII name
            // would be where char is signed.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (b->name() == upper) return *b;
            names.push_back(b->name());
        }
        throw std::invalid_argument("no block " + text::quotedText(name) + " on the device" +
                                    text::didYouMean(name, names));
    }

    // Unlike block names, register names must match exactly, case included. The names are
    // collected during the search, so the list is complete just when nothing matched and the hint
    // needs it.
    static model::RegisterRef registerNamed(const model::RegisterBlock& b, const std::string& name) {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < b.registers().size(); ++i)
            for (std::uint16_t e = 0; e < b.registers()[i].count; ++e) {
                const model::RegisterRef ref{static_cast<std::uint16_t>(i), e};
                all.push_back(b.registerName(ref));
                if (all.back() == name) return ref;
            }
        // Made only once `all` is complete: a push_back() may move the strings and leave earlier
        // views dangling.
        const std::vector<std::string_view> views(all.begin(), all.end());
        throw std::invalid_argument("no register " + text::quotedText(name) + " in " + std::string(b.name()) +
                                    text::didYouMean(name, views));
    }

    // Runs until `until` holds (true) or `forPs` of virtual time pass (false);
    // a halt of the firmware is Halted. `until` is called without the GIL (a
    // Python condition takes it itself), and what it throws ends the run and
    // is thrown again here; so does a Ctrl-C, looked for a few times a second.
    bool runWithin(std::uint64_t forPs, const std::function<bool()>& until, bool onlyTheDevice) {
        emu::RunLimits limits;
        const std::uint64_t now = session_.device().nowPs();
        // The sum would wrap for a clock near its end: 10 ps from 2^64 - 5 would give 5, a limit
        // long past. It is held at the largest value instead.
        limits.untilPs = forPs > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : now + forPs;
        std::exception_ptr raised;
        auto lookedForSignals = std::chrono::steady_clock::now();
        limits.until = [&] {
            // If the emulator asks again before it stops, the answer stays the same and the first
            // exception is not replaced by a later one.
            if (raised) return true;
            try {
                if (until && until()) return true;
                // Python's handler of SIGINT only notes it: the run looks at the note.
                const auto wall = std::chrono::steady_clock::now();
                // The condition has been asked by now, so one that holds ends the run without a
                // look at the signals.
                if (wall - lookedForSignals < kSignalsEvery) return false;
                lookedForSignals = wall;
                py::gil_scoped_acquire gil;
                // Runs the pending Python handlers, and a nonzero result means that one raised,
                // usually KeyboardInterrupt. Python does this only on its main thread; on another
                // the call returns 0. Both it and error_already_set need the GIL taken above.
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                return false;
            } catch (...) {
                // Not through the emulator's frames: raised again once the run is over.
                raised = std::current_exception();
                return true;
            }
        };
        // Without a condition of its own the run is asked only at events, as a wait on the console is.
        limits.untilWatchesOnlyTheDevice = until ? onlyTheDevice : true;
        emu::Halt h;
        {
            // Lets other Python threads work during the run. The inner scope ends before the
            // results are looked at, so the GIL is held again when an exception is thrown on to
            // Python.
            py::gil_scoped_release released;
            h = session_.runWithin(std::move(limits));
        }
        // Has to come before the switch: a run stopped by an exception ends with the reason
        // Condition and would otherwise be returned as true.
        if (raised) std::rethrow_exception(raised);
        switch (h.reason) {
            case emu::HaltReason::Condition: return true;
            case emu::HaltReason::TimeLimit: return false;
            default: break;
        }
        if (const auto& summary = session_.halt())
            throw Halted("the firmware halted at " + text::seconds(h.timePs - session_.originPs()) + ": " + summary->reason +
                             (summary->detail.empty() ? "" : ": " + summary->detail),
                         *summary);
        // Reached when the run ended for another reason and the session has no firmware halt to
        // show; Python sees tdr71x.Error, not FirmwareHalted.
        throw std::runtime_error("the run stopped: " + h.describe());
    }

    // Raised before it is used, so ids begin at 1 and 0 stays free for snapshots that no board
    // took. A plain counter is enough while boards are made under the GIL.
    static inline std::uint64_t boardsMade_ = 0;

    // Declared before history_, which is built on this session's device: members are destroyed in
    // reverse order, so the history goes first.
    run::Session session_;
    std::uint64_t id_;
    std::optional<trace::AccessHistory> history_;
    std::size_t cursor_ = 0;  // expect and expect_exact look from here
};

// The temporary string lives until the end of the call, and PyErr_SetString() makes its own Python
// string from it.
void raise(PyObject* type, const char* message) { PyErr_SetString(type, text::oneLine(message).c_str()); }

void raiseHalted(const Halted& e) {
    // Calling the type makes an instance to hang the attributes on, which PyErr_SetString() could
    // not offer. The borrow adds a reference, so the global keeps its own.
    py::object error = py::reinterpret_borrow<py::object>(g_halted)(text::oneLine(e.what()));
    error.attr("reason") = e.summary.reason;
    error.attr("detail") = e.summary.detail;
    PyErr_SetObject(g_halted, error.ptr());
}

}  // namespace

// The order matters: tdr71x.Error comes first as the base of the other types, and Snapshot is
// registered before Board so that the signatures pybind11 writes for Board can name it.
void defineModule(py::module_& m) {
    m.doc() = "The TDR71X virtual board: the flash image on the emulated core and the device model "
              "(the core of the tdr71x package; use tdr71x.Board).";

    g_error = PyErr_NewExceptionWithDoc("tdr71x.Error", "What the board refuses or cannot do, in its own words.",
                                        PyExc_Exception, nullptr);
    g_imageError = PyErr_NewExceptionWithDoc("tdr71x.ImageError", "The flash image cannot be read or loaded.", g_error,
                                             nullptr);
    g_halted = PyErr_NewExceptionWithDoc(
        "tdr71x.FirmwareHalted",
        "The firmware halted: a fault, a lockup or a failed check; `reason` and `detail` say which and where.", g_error,
        nullptr);
    // Two bases, so that both `except tdr71x.Error` and Python's own `except TimeoutError` catch
    // it. The waits in this module return false on a timeout; the type is only made and exported
    // here.
    const py::tuple timeoutBases = py::make_tuple(py::handle(g_error), py::handle(PyExc_TimeoutError));
    g_timeout = PyErr_NewExceptionWithDoc("tdr71x.Timeout",
                                          "What was waited for did not come within its virtual time; the message "
                                          "shows the console's last lines.",
                                          timeoutBases.ptr(), nullptr);
    g_snapshotError = PyErr_NewExceptionWithDoc(
        "tdr71x.SnapshotError",
        "A snapshot this board cannot put back: not a snapshot, damaged, of another format version or image, or "
        "saved with another power profile; the board stays as it was.",
        g_error, nullptr);
    m.attr("Error") = py::handle(g_error);
    m.attr("SnapshotError") = py::handle(g_snapshotError);
    m.attr("ImageError") = py::handle(g_imageError);
    m.attr("FirmwareHalted") = py::handle(g_halted);
    m.attr("Timeout") = py::handle(g_timeout);

    // The clauses are tried from top to bottom, so derived types must stand above their bases:
    // Halted is a std::runtime_error and would lose its attributes below that clause. What no
    // clause matches goes on to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::error_already_set&) {
            // Passed on unchanged, so that an exception from a Python condition, or a
            // KeyboardInterrupt, arrives as the caller's own type.
            throw;
        } catch (const py::builtin_exception&) {
            // These are std::runtime_errors that stand for Python's built-in exceptions; without
            // this clause they would become tdr71x.Error.
            throw;
        } catch (const Halted& e) {
            raiseHalted(e);
        } catch (const model::SnapshotError& e) {
            raise(g_snapshotError, e.what());
        } catch (const emu::ImageError& e) {
            raise(g_imageError, e.what());
        } catch (const std::invalid_argument& e) {
            // The argument checks of this module end here: a bad timeout, engine, block or
            // register name, or a value too wide.
            raise(PyExc_ValueError, e.what());
        } catch (const std::runtime_error& e) {
            raise(g_error, e.what());
        }
    });

    // No constructor is bound, so Python code gets a Snapshot only from Board.snapshot().
    py::class_<BoardSnapshot>(m, "Snapshot",
                              "The whole run at one moment, in memory (Board.snapshot): the core, RAM and flash, every "
                              "block of the device, the terminal and the glass, the energy, the events, the expect cursor.")
        .def_property_readonly("time", [](const BoardSnapshot& s) { return secondsOf(s.runPs); },
                               "Virtual seconds from its run's start.")
        .def_property_readonly("image", [](const BoardSnapshot& s) { return s.file.image.name; },
                               "The name of the flash image it belongs to.")
        .def("write", &BoardSnapshot::write, py::arg("path"),
             "Writes it as a snapshot file (as tdr71x-sim's --from-snapshot reads), whole or not at all.")
        .def("__repr__", &BoardSnapshot::describe);

    // Names with a leading underscore are for the tdr71x package. Everything after `image` must be
    // given by keyword. The `restore` overloads are tried in the order defined, first a Snapshot,
    // then a path. `write` takes str or bytes through std::string, while `write_memory` asks for
    // py::bytes, so a str is refused there. `_check_timeout` lets a caller have a timeout checked
    // without a run.
    py::class_<Board>(m, "Board")
        .def(py::init<const std::filesystem::path&, const std::optional<std::filesystem::path>&, const std::string&, double,
                      std::size_t>(),
             py::arg("image"), py::kw_only(), py::arg("power_profile") = py::none(), py::arg("engine") = "fast",
             py::arg("battery_mah") = report::kCr2032Mah, py::arg("keep_accesses") = 32)
        .def("reset", &Board::reset, "A run of its own: a power-on reset; the time, the console, the events and the energy from here.")
        .def("press_reset", &Board::pressReset, "The board's reset button, within the run (a power-on reset among its events).")
        .def_property_readonly("time", &Board::time, "Virtual seconds since the run's start.")
        .def("run", &Board::runFor, py::arg("seconds"), "Runs for `seconds` of virtual time; FirmwareHalted if the firmware halts.")
        .def_static("_check_timeout", [](double timeout) { psOf(timeout, "timeout"); }, py::arg("timeout"))
        .def("_wait_until", &Board::waitUntil, py::arg("condition"), py::arg("timeout"))
        .def("_wait_for_console", &Board::waitForConsole, py::arg("look"), py::arg("timeout"))
        .def("_expect_exact", &Board::expectExact, py::arg("text"), py::arg("timeout"))
        .def("write", [](Board& b, const std::string& text) { b.write(text); }, py::arg("data"),
             "Types `data` (str as UTF-8, or bytes) at the terminal, frame after frame at its 115200 baud.")
        .def_property_readonly("_console_size", &Board::consoleSize)
        .def("_console_from", &Board::consoleFrom, py::arg("start"))
        .def_property("_cursor", &Board::cursor, &Board::setCursor)
        .def("console_tail", &Board::consoleTail, py::arg("lines") = 10,
             "The console's last lines, the unfinished one included, each byte readable as in the report.")
        .def_property_readonly("glass", &Board::glass, "What the glass shows: four characters, '.' after a lit point (\"9999\").")
        .def_property_readonly("_glass_digits", &Board::glassDigits)
        .def_property_readonly("power_mode", &Board::powerMode, "RUN, SLEEP, STOP or VLLS3.")
        .def_property_readonly("_resets", &Board::resets)
        .def_property_readonly("_events", &Board::events)
        .def_property_readonly("halt", &Board::halt, "Why the firmware halted (\"fault: ...\"), or None.")
        .def_property_readonly("blocks", &Board::blockNames, "The device's register blocks, by name.")
        .def("registers", &Board::registerNames, py::arg("block"), "The registers of a block (\"TSR\", \"PCR[3]\").")
        .def("read_register", &Board::readRegister, py::arg("block"), py::arg("register"),
             "What the firmware would read, without a read's side effects.")
        .def("write_register", &Board::writeRegister, py::arg("block"), py::arg("register"), py::arg("value"),
             "A write through the bus, as the core would make it.")
        .def("read_memory", &Board::readMemory, py::arg("address"), py::arg("size"),
             "Flash and RAM as they are, registers as read_register reads them.")
        .def("write_memory", [](Board& b, std::uint32_t address, const py::bytes& data) { b.writeMemory(address, data); },
             py::arg("address"), py::arg("data"), "RAM and flash directly, a register as a whole byte or word through the bus.")
        .def("recent_accesses", &Board::recentAccesses, py::arg("count") = 20,
             "The last register accesses, oldest first, as the register trace prints them.")
        .def("_energy_json", &Board::energyJson)
        .def("energy_table", &Board::energyTable, "The energy table of the run so far, as tdr71x-sim prints it.")
        .def("_report_json", &Board::reportJson)
        .def("write_report", &Board::writeReport, py::arg("path"), "Writes the JSON report of the run so far, whole or not at all.")
        .def("snapshot", &Board::snapshot, "The whole run as it is now, in memory (restore() puts it back).")
        .def("restore", [](Board& b, const BoardSnapshot& s) { b.restore(s); }, py::arg("snapshot"),
             "Puts the run back as the snapshot holds it, on this board or another of the same image.")
        .def("restore", &Board::restoreFile, py::arg("snapshot"),
             "Puts back the run a snapshot file holds (write_snapshot's, or tdr71x-sim's --snapshot-at and "
             "--snapshot-on-failure); SnapshotError if it is none this board can put back.")
        .def("write_snapshot", &Board::writeSnapshot, py::arg("path"),
             "Writes the whole run as it is now as a snapshot file, whole or not at all.");
}

}  // namespace tdr71x::python

// The name must equal that of the built extension file, because Python looks for an init function
// named after it.
PYBIND11_MODULE(_board, m) { tdr71x::python::defineModule(m); }
