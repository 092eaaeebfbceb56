// Power profile files: the shipped one as compiled in, figures read exactly
// whatever their unit, and every kind of bad profile refused with its file,
// line and reason.
#include "run/power_profile_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tdr71x::run {
namespace {

namespace fs = std::filesystem;

// Tests the power profile reader by editing the embedded profile and parsing the result. patched()
// swaps one fragment of that text. The edited profile must then either read as the same figures,
// judged by sameFigures(), or be refused with a message that starts at the line lineOf() finds in
// the edited text. The cases quote fragments of the shipped YAML character for character, so a
// change to its wording or spacing can fail a case whose fragment no longer occurs exactly once.
// Loading from disk is tested apart, in a temporary directory.
const fs::path kShipped = fs::path(TDR71X_SOURCE_DIR) / "sim/power_profiles/tdr71x_evb.yaml";

// Binary mode keeps the bytes as they are on disk, so the comparison with the embedded text sees
// line endings too. A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped profile with `from` replaced by `to` (which must be there once).
std::string patched(const std::string& from, const std::string& to) {
    std::string text(defaultPowerProfileText());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // If the first search found nothing, at + 1 wraps round to 0 and this search finds nothing
    // either, so a missing fragment is reported once, by the check above.
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " is not unique";
    // EXPECT does not end the function, and replace() at npos would throw, so a missing fragment
    // leaves the text unedited.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The 1-based line of the first line of `text` that begins with `start` (after indentation).
int lineOf(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::size_t first = line.find_first_not_of(' ');
        // A blank line gives npos and has to be skipped, because compare() throws when its
        // position is past the end. Only spaces count as indentation, not tabs.
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0) return n;
    }
    ADD_FAILURE() << "no line begins with " << start;
    return -1;
}

// Compares with plain equality and no tolerance, so a conversion that is off by the smallest step
// counts as a difference. The name is left out and has to be checked separately.
bool sameFigures(const model::PowerProfile& a, const model::PowerProfile& b) {
    for (std::size_t i = 0; i < model::kSmcModes; ++i)
        if (a.modes[i].current != b.modes[i].current || a.modes[i].clockHz != b.modes[i].clockHz ||
            a.modes[i].perMhz != b.modes[i].perMhz)
            return false;
    for (std::size_t i = 0; i < model::kPeripherals; ++i) {
        const auto &p = a.peripherals[i], &q = b.peripherals[i];
        if (p.clockGatePerMhz != q.clockGatePerMhz || p.active != q.active || p.enabled != q.enabled ||
            p.perFrameHz != q.perFrameHz)
            return false;
    }
    return a.sources == b.sources && a.supplyMillivolts == b.supplyMillivolts;
}

TEST(PowerProfileFile, TheShippedProfileIsCompiledInAndEveryFigureIsAnEstimate) {
    EXPECT_EQ(std::string(defaultPowerProfileText()), slurp(kShipped)) << "the build embeds the file as it stands";
    EXPECT_EQ(defaultPowerProfileSource(), "sim/power_profiles/tdr71x_evb.yaml");
    const model::PowerProfile p = defaultPowerProfile();
    EXPECT_EQ(p.mode(model::SmcMode::Run).current, 5'000 * model::kAttoampsPerMicroamp);
    EXPECT_EQ(p.mode(model::SmcMode::Run).clockHz, 48'000'000U);
    // Currents are held in attoamperes: 1.5 uA is 1.5e-6 A, which is 1.5e12 aA.
    EXPECT_EQ(p.mode(model::SmcMode::Vlls3).current, 1'500'000'000'000ULL) << "1.5 uA exactly";
    EXPECT_EQ(p.supplyMillivolts, 3000U);
    // The figures compiled in as data are those the text reads as.
    const model::PowerProfile parsed = parsePowerProfile(defaultPowerProfileText(), "shipped");
    EXPECT_TRUE(sameFigures(p, parsed));
    EXPECT_EQ(p.name, parsed.name);

    std::istringstream in{std::string(defaultPowerProfileText())};
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::size_t hash = line.find('#');
        const std::string figures = line.substr(0, hash);
        // Only the part before the comment is searched for digits, so a number in a comment asks
        // for nothing. A digit in a key, as in lpuart1, does count as a figure. The name line is
        // exempt.
        const bool hasFigure = line.rfind("name:", 0) != 0 && figures.find_first_of("0123456789") != std::string::npos;
        if (hasFigure) {
            // The search starts at the hash, so the word must stand in the comment. On a line
            // without a comment it starts at the end of the line, finds nothing and the check
            // fails.
            EXPECT_NE(line.find("estimate", hash == std::string::npos ? line.size() : hash), std::string::npos)
                << "line " << n << " has a figure not commented as an estimate: " << line;
        }
    }
}

TEST(PowerProfileFile, FiguresAreReadExactlyWhateverTheirUnit) {
    const model::PowerProfile shipped = defaultPowerProfile();
    // Each row is applied to a fresh copy of the shipped text and must give the same figures, for
    // example 0.0015 mA = 1.5 uA = 1500 nA. The rows also cover an exponent, a micro sign, a
    // missing space before the unit, and a quoted figure with a plus sign and trailing zeros.
    const struct {
        const char* from;
        const char* to;
    } same[] = {
        {"vlls3: {current: 1.5 uA}", "vlls3: {current: 1500 nA}"},
        {"vlls3: {current: 1.5 uA}", "vlls3: {current: 1.5 \u00B5A}"},
        {"vlls3: {current: 1.5 uA}", "vlls3: {current: 0.0015 mA}"},
        {"vlls3: {current: 1.5 uA}", "vlls3: {current: 1.5e-6 A}"},
        {"vlls3: {current: 1.5 uA}", "vlls3: {current: 1500000pA}"},
        {"vlls3: {current: 1.5 uA}", "vlls3: {current: \"+1.50000 uA\"}"},
        {"current: 5 mA, at: 48 MHz", "current: 5000 uA, at: 48000 kHz"},
        {"current: 5 mA, at: 48 MHz", "current: 5 mA, at: 48000000 Hz"},
        {"per_mhz: 100 uA/MHz}    # estimate: ~100", "per_mhz: 0.1 mA/MHz}    # estimate: ~100"},
        {"per_frame_hz: 30 nA/Hz", "per_frame_hz: 0.03 uA/Hz"},
        {"supply: 3 V", "supply: 3000 mV"},
    };
    for (const auto& c : same) {
        const model::PowerProfile p = parsePowerProfile(patched(c.from, c.to), "patched");
        EXPECT_TRUE(sameFigures(p, shipped)) << c.to;
    }
    // Digits below the attoampere round to the nearest.
    const model::PowerProfile fine =
        parsePowerProfile(patched("vlls3: {current: 1.5 uA}", "vlls3: {current: 1.0000000000006 uA}"), "patched");
    // 1.0000000000006 uA is 1,000,000,000,000.6 aA, which rounds up to ...001; cutting the
    // fraction off would give ...000.
    EXPECT_EQ(fine.mode(model::SmcMode::Vlls3).current, 1'000'000'000'001ULL);
}

TEST(PowerProfileFile, BadProfilesAreRefusedWithFileLineAndReason) {
    // The line named is not always the edited one. A missing mode has no line of its own, so the
    // error points at the modes: key, and the unclosed bracket after run: is reported at wait:.
    // For the doubled porta key, the single space in the line start picks the added line, since
    // the shipped one has three.
    const struct {
        const char* what;
        const char* from;
        const char* to;
        const char* lineStartsWith;  // the line the error names
        const char* reason;
    } cases[] = {
        {"a missing mode", "  lls:   {current: 2 uA}                                     # estimate\n", "", "modes:",
         "modes: missing \"lls\""},
        {"a missing peripheral figure", "lpuart1: {clock_gate: 1 uA/MHz, active: 50 uA}", "lpuart1: {clock_gate: 1 uA/MHz}",
         "lpuart1:", "peripherals.lpuart1: missing \"active\""},
        {"an unknown mode", "modes:\n", "modes:\n  turbo: {current: 1 mA}\n", "turbo:", "unknown key \"turbo\" in modes"},
        {"an unknown key at the top", "supply: 3 V", "supply: 3 V\ntemperature: 25 C", "temperature:",
         "unknown key \"temperature\""},
        {"a key twice", "  porta:   {clock_gate: 0.2 uA/MHz}",
         "  porta:   {clock_gate: 0.2 uA/MHz}\n  porta: {clock_gate: 1 uA/MHz}",
         "porta: {clock_gate: 1", "the key \"porta\" a second time"},
        {"a negative figure", "vlls3: {current: 1.5 uA}", "vlls3: {current: -1.5 uA}", "vlls3:",
         "modes.vlls3.current: \"-1.5 uA\" is negative"},
        {"a figure that is no number", "stop:  {current: 300 uA}", "stop:  {current: lots}", "stop:",
         "modes.stop.current: \"lots\" is not a figure"},
        {"a unit that is no current", "hirc: 400 uA", "hirc: 400 uV", "hirc:",
         "clock_sources.hirc: \"400 uV\": unknown unit \"uV\""},
        {"a figure without its unit", "lirc_2mhz: 20 uA", "lirc_2mhz: 20", "lirc_2mhz:",
         "clock_sources.lirc_2mhz: \"20\" has no unit"},
        {"a per-hertz figure per MHz", "per_frame_hz: 30 nA/Hz", "per_frame_hz: 30 nA/MHz", "lcd:",
         "unknown unit \"nA/MHz\" (uA/Hz, nA/Hz, pA/Hz)"},
        {"a figure out of range", "lirc_8mhz: 50 uA", "lirc_8mhz: 50 kA", "lirc_8mhz:", "unknown unit \"kA\""},
        {"no supply", "supply: 3 V", "supply: 0 V", "supply:", "supply: \"0 V\" is out of range: more than 0 V"},
        {"a supply of no board", "supply: 3 V", "supply: 2000 V", "supply:", "\"2000 V\" is out of range"},
        {"a current too large", "lirc_8mhz: 50 uA", "lirc_8mhz: 5e30 A", "lirc_8mhz:", "\"5e30 A\" is out of range"},
        {"a per-MHz term beyond the current", "per_mhz: 100 uA/MHz}    # estimate: ~100",
         "per_mhz: 200 uA/MHz}    # estimate: ~100", "run:", "modes.run: per_mhz times the reference clock exceeds"},
        {"a mode that is no map", "vlls3: {current: 1.5 uA}", "vlls3: 1.5 uA", "vlls3:",
         "modes.vlls3 must be a map of current"},
        {"a figure that is a list", "osc0: 0.5 uA", "osc0: [0.5 uA]", "osc0:", "clock_sources.osc0 must be a figure"},
        {"broken YAML", "modes:\n  run:", "modes:\n  run: {current: [", "wait:", "end of sequence flow not found"},
    };
    for (const auto& c : cases) {
        const std::string text = patched(c.from, c.to);
        try {
            // Only PowerProfileError is caught, so an exception of an unrelated type fails the
            // test.
            parsePowerProfile(text, "board.yaml");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const PowerProfileError& e) {
            const std::string message = e.what();
            const std::string where = "board.yaml:" + std::to_string(lineOf(text, c.lineStartsWith)) + ":";
            EXPECT_EQ(message.rfind(where, 0), 0U) << c.what << ": " << message << " (expected " << where << ")";
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": one line";
        }
    }
}

TEST(PowerProfileFile, FilesThatAreNotThereOrEmptyAreRefused) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("tdr71x-profile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        const char* what;
        fs::path path;
        const char* reason;
    } cases[] = {
        {"no such file", dir / "missing.yaml", "missing.yaml: no such file"},
        {"a directory", dir, ": a directory, not a regular file"},
        {"an empty file", dir / "empty.yaml", "empty.yaml:1:1: the file is empty: a power profile is a map"},
        {"a list", dir / "list.yaml", "list.yaml:1:1: a power profile is a map"},
    };
    // The table above holds only paths, so these files can be made after it but must exist before
    // the loop. missing.yaml is deliberately never created.
    std::ofstream(dir / "empty.yaml").close();
    std::ofstream(dir / "list.yaml") << "- run\n- wait\n";
    for (const auto& c : cases) {
        try {
            loadPowerProfile(c.path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const PowerProfileError& e) {
            // The reason is looked for anywhere in the message, because the directory in the path
            // differs from run to run.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the next line loads it.
    std::ofstream(dir / "good.yaml") << defaultPowerProfileText();
    EXPECT_TRUE(sameFigures(loadPowerProfile(dir / "good.yaml"), defaultPowerProfile()));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tdr71x::run
