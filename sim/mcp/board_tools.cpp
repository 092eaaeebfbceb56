/*
 * Carries out the tools an MCP client calls on one virtual board. BoardTools::call checks the
 * tool's name, hands the JSON arguments to that tool's method, and turns an exception derived from
 * std::exception into a ToolResult marked as an error. The methods work on the session that
 * loadImage puts in session_, so an image has to be loaded before another tool can run. Two
 * offsets into the session's recorded console outlive a call: readUpTo_, how far read_console has
 * shown it, and matchedTo_, where the last text awaited by a run ended. A result carries a text to
 * read and the same facts as JSON.
 */
#include "mcp/board_tools.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "model/virtual_clock.h"
#include "report/energy_report.h"
#include "report/register_listing.h"
#include "run/alarm.h"
#include "text/escapes.h"
#include "text/numbers.h"

namespace tdr71x::mcp {

namespace {

using nlohmann::json;

// Applies when a run is given until_text without for_ms, so that waiting for a text that never
// comes still ends.
constexpr std::uint64_t kDefaultUntilTextMs = 10'000;
// Used twice, as the maximum in the read_memory schema and in the check readMemory makes itself;
// both follow from this one value.
constexpr std::size_t kMaxMemoryBytes = 4096;

// An argument the tool cannot take: the call is refused with this line.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pads to eight digits, so 0x1000 becomes "0x00001000". The ten characters and the terminating
// zero fit the 16-byte buffer.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Converts for display only: 2'500'000'000 ps gives 2.5. Times that steer a run stay whole
// picoseconds.
double milliseconds(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerMs); }

// Builds the JSON schema of a tool's arguments. "properties" starts as an empty object, not null,
// so a tool without arguments still gets a well-formed schema, and "required" is left out when
// nothing is.
json object(std::initializer_list<std::pair<const char*, json>> properties, std::vector<std::string> required = {}) {
    json schema = {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}};
    for (const auto& [name, property] : properties) schema["properties"][name] = property;
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// Treats an explicit null like an absent argument, so callers test one pointer for both. The
// pointer leads into `arguments` and is good only as long as that object lives unchanged.
const json* argument(const json& arguments, const char* name) {
    const auto it = arguments.find(name);
    return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

// For mandatory texts: an absent argument is refused with the same line as one of the wrong type.
// An empty text passes, so a caller that cannot use one checks for it, as type() does.
std::string stringArgument(const json& arguments, const char* name) {
    const json* v = argument(arguments, name);
    if (!v || !v->is_string()) throw Refusal(std::string(name) + " must be a text");
    return v->get<std::string>();
}

// A number of virtual milliseconds, more than 0 and at most kMaxRunMs.
std::optional<std::uint64_t> durationArgument(const json& arguments, const char* name) {
    // An absent duration is not an error here; runBoard decides whether it can do without one.
    const json* v = argument(arguments, name);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw Refusal(std::string(name) + " must be a number of milliseconds");
    const double ms = v->get<double>();
    // The isfinite test is needed for NaN, which would slip through both comparisons. The upper
    // bound is checked before the conversion below, while the value is still a double.
    if (!std::isfinite(ms) || ms <= 0 || ms > static_cast<double>(BoardTools::kMaxRunMs))
        throw Refusal(std::string(name) + " must be more than 0 and at most " + std::to_string(BoardTools::kMaxRunMs) +
                      " ms");
    // Fractions of a millisecond are kept, rounded to the nearest picosecond: 0.5 ms becomes
    // 500'000'000 ps.
    return static_cast<std::uint64_t>(std::llround(ms * static_cast<double>(model::kPsPerMs)));
}

// An address as a number or a text in hex ("0x1FFFE000") or decimal.
std::uint32_t addressArgument(const json& arguments, const char* name) {
    // A negative or fractional JSON number is not "unsigned" and, like one above 0xFFFFFFFF, falls
    // through to the refusal at the end.
    const json* v = argument(arguments, name);
    if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xFFFFFFFFULL) return v->get<std::uint32_t>();
    if (v && v->is_string()) {
        try {
            return static_cast<std::uint32_t>(text::parseInteger(v->get<std::string>(), name, 0, 0xFFFFFFFFLL));
        } catch (const text::NumberError& e) {
            // Rethrown as a Refusal so that call() puts the tool's name before the message, as for
            // other bad arguments.
            throw Refusal(e.what());
        }
    }
    throw Refusal(std::string(name) + " must be an address: a number, or a text such as \"0x1FFFE000\"");
}

}  // namespace

// The table serves two purposes: it describes the tools to the client, and call() looks names up
// in it. call() does not apply the schemas, so each method checks its own arguments, and a limit
// changed in one place has to be changed in the other.
const std::vector<ToolSpec>& BoardTools::tools() {
    // Built on the first call and kept for the life of the program, so references to it stay good.
    static const std::vector<ToolSpec> kTools = {
        {"load_image",
         "Loads a firmware image onto a new virtual TDR71X board (an Arm Cortex-M0+ with the device model, the "
         "S401M16KR segment glass and a terminal at 115200 8N1 on LPUART0) and holds it at its power-on reset, "
         "virtual time 0. The image is ELF, Intel HEX (.hex) or a raw binary (.bin, from flash address 0); only ELF "
         "has the symbols that name functions.",
         object({{"path", {{"type", "string"}, {"description", "the image file"}}}}, {"path"})},
        {"run",
         "Runs the board for a virtual time, or until the console shows a text (after what an earlier run's text "
         "matched), whichever comes first; the firmware runs as it would on the device, as fast as the host can. "
         "Returns why it stopped, the console's output during the run, the glass, the power mode and the virtual "
         "time. A fault, a lockup or a failed check of the firmware stops it too.",
         object({{"for_ms", {{"type", "number"}, {"description", "virtual milliseconds to run (default 10000 with until_text)"}}},
                 {"until_text", {{"type", "string"}, {"description", "stop once the console shows this text"}}}})},
        {"type",
         "Types bytes at the terminal, as a user at the board's serial console: they go out at 115200 baud as the "
         "board runs (Enter is \"\\r\"). Run the board for the firmware to read them.",
         object({{"text", {{"type", "string"}, {"description", "the bytes to type"}}}}, {"text"})},
        {"read_console",
         "What the device sent to the terminal since the last read_console (everything with all), as text: bytes "
         "that are not printable ASCII as \\xHH.",
         object({{"all", {{"type", "boolean"}, {"description", "the whole console since the image was loaded"}}}})},
        {"read_glass", "What the segment LCD glass shows: its four characters and a seven-segment picture.", object({})},
        {"read_power_mode",
         "The device's power mode (RUN, WAIT, STOP, VLPR, VLLS3, ...), the supply current and, in VLLS3, when "
         "the RTC alarm will wake it.",
         object({})},
        {"read_energy",
         "The energy the board has drawn so far: per power mode and phase of the wake cycle, each wake cycle, "
         "and the battery life it projects.",
         object({})},
        {"read_registers",
         "The core's registers (r0-r12, sp, lr, pc, xpsr, msp, psp, primask, control), or a peripheral block's "
         "registers by name, decoded into their fields (RTC, LPUART0, SIM, LCD, SCB, ...), read without changing "
         "the device.",
         object({{"block", {{"type", "string"}, {"description", "a peripheral block's name; none: the core's"}}}})},
        {"read_memory",
         "Bytes of memory as a debugger reads them: flash, RAM, and peripheral registers without their read side "
         "effects.",
         object({{"address", {{"type", {"integer", "string"}}, {"description", "a number, or hex such as \"0x1FFFE000\""}}},
                 {"length", {{"type", "integer"}, {"minimum", 1}, {"maximum", kMaxMemoryBytes}}}},
                {"address", "length"})},
        {"reset", "Presses the board's reset button: a power-on reset of the device and the core.", object({})},
    };
    return kTools;
}

// An image named in the options is loaded at once. This bypasses call(), so a file that cannot be
// loaded makes the constructor throw instead of giving an error result.
BoardTools::BoardTools(run::SessionOptions base) : base_(std::move(base)) {
    if (!base_.image.empty()) loadImage(json{{"path", base_.image.string()}});
}

BoardTools::~BoardTools() = default;

// The order of the checks decides which message the client sees: load_image is taken before a
// session is asked for, and an unknown name is reported as such even when no image is loaded. Past
// the session check, the methods may use session_ without testing it.
ToolResult BoardTools::call(std::string_view name, const nlohmann::json& arguments) {
    try {
        if (!arguments.is_object()) throw Refusal("the arguments must be an object");
        if (name == "load_image") return loadImage(arguments);
        bool known = false;
        for (const ToolSpec& t : tools()) known = known || t.name == name;
        if (!known) throw Refusal("no tool \"" + std::string(name) + "\"");
        if (!session_) throw Refusal("no image on the board: load_image first");
        if (name == "run") return runBoard(arguments);
        if (name == "type") return type(arguments);
        if (name == "read_console") return readConsole(arguments);
        if (name == "read_glass") return readGlass();
        if (name == "read_power_mode") return readPowerMode();
        if (name == "read_energy") return readEnergy();
        if (name == "read_registers") return readRegisters(arguments);
        if (name == "read_memory") return readMemory(arguments);
        // Reached by "reset" alone, since the name is known and the other tools have returned
        // above. A tool added to tools() needs its own branch before this line, or calling it
        // would reset the board.
        return reset();
    } catch (const Refusal& e) {
        // This handler has to stand before the one for std::exception, which is a base of Refusal
        // and would take it first. The text names the tool; the JSON holds the bare message. Line
        // breaks are kept, since the refusal of an unknown block carries a list of the blocks.
        return ToolResult{std::string(name) + ": " + e.what(), json{{"error", e.what()}}, true};
    } catch (const std::exception& e) {
        // A file the session cannot load or write: its own one line.
        return ToolResult{text::oneLine(e.what()), json{{"error", text::oneLine(e.what())}}, true};
    }
}

// The fields that the results of run and reset share. Needs a session.
json BoardTools::boardState() const {
    const model::Device& device = session_->device();
    return {{"virtual_time_ms", milliseconds(device.nowPs())},
            {"glass", session_->board().glass().text()},
            {"power_mode", std::string(model::toString(device.powerMode()))}};
}

ToolResult BoardTools::loadImage(const nlohmann::json& arguments) {
    // Works on a copy, so base_ stays as it was given and each load starts from the same options.
    run::SessionOptions options = base_;
    options.image = stringArgument(arguments, "path");
    options.console = run::ConsoleKind::Stdio;
    options.quiet = true;
    options.pacing = emu::Pacing::AsFastAsPossible;
    options.pipedInput = false;  // standard input carries the protocol: the agent types with the type tool
    auto session = std::make_unique<run::Session>(std::move(options));
    session->start();
    // The old board is replaced only after the new session has been built and started. If either
    // step throws, the earlier session and its console offsets remain in use.
    session_ = std::move(session);
    // Both offsets count bytes of the previous session's console and mean nothing in the new one.
    readUpTo_ = matchedTo_ = 0;
    const emu::FirmwareImage& image = session_->image();
    json data = {{"image", image.name()},
                 {"format", std::string(emu::toString(image.format()))},
                 {"entry", hex(image.entry())},
                 {"symbols", !image.symbols().empty()}};
    std::string text = "loaded " + image.name() + " (" + std::string(emu::toString(image.format())) +
                       "): the board waits at its power-on reset, entry " + hex(image.entry());
    // Set when the image has something to say about lacking symbols; the client gets that line in
    // both the text and the JSON.
    if (const auto lost = image.withoutSymbols()) {
        data["note"] = *lost;
        text += "\n" + *lost;
    }
    return ToolResult{text, data, false};
}

// Turns the arguments into run limits, runs the session within them, then translates the halt into
// a "stopped" word for programs and a sentence for readers. With both arguments given, whichever
// limit is met first ends the run.
ToolResult BoardTools::runBoard(const nlohmann::json& arguments) {
    const std::optional<std::uint64_t> forPs = durationArgument(arguments, "for_ms");
    const json* untilText = argument(arguments, "until_text");
    if (untilText && (!untilText->is_string() || untilText->get<std::string>().empty()))
        throw Refusal("until_text must be a text that is not empty");
    if (!forPs && !untilText) throw Refusal("give for_ms, until_text or both");
    const std::string wanted = untilText ? untilText->get<std::string>() : std::string();

    model::Device& device = session_->device();
    // A reference, so it shows what the run adds; the size is saved separately below to cut out
    // this run's part afterwards.
    const std::string& console = session_->recorder().console();
    const std::size_t consoleBefore = console.size();
    const std::uint64_t duration = forPs.value_or(kDefaultUntilTextMs * model::kPsPerMs);
    emu::RunLimits limits;
    // The limit is an absolute virtual time: at 3 ms, a run of 2 ms ends at 5 ms.
    limits.untilPs = device.nowPs() + duration;
    std::size_t found = std::string::npos;
    if (!wanted.empty()) {
        // The search starts where the last match ended, not where this run starts, so text left
        // over from an earlier run that nothing has matched yet counts too. `found` is kept
        // outside the lambda because the match position is needed after the run.
        limits.until = [&] {
            found = console.find(wanted, std::min(matchedTo_, console.size()));
            return found != std::string::npos;
        };
        limits.untilWatchesOnlyTheDevice = true;  // the console is the terminal's
    }
    const emu::Halt halt = session_->runWithin(limits);

    json data = boardState();
    std::string why;
    switch (halt.reason) {
        case emu::HaltReason::Condition:
            // Moves past the match, so the same occurrence cannot satisfy the next run: a two-byte
            // text found at offset 10 leaves 12. Runs that end otherwise leave the offset alone.
            matchedTo_ = found + wanted.size();
            data["stopped"] = "text";
            why = "the console showed " + text::quotedText(wanted);
            break;
        case emu::HaltReason::TimeLimit:
            data["stopped"] = "time";
            why = "the time ran out" + (wanted.empty() ? std::string() : " before the console showed " + text::quotedText(wanted));
            break;
        case emu::HaltReason::Idle:
            data["stopped"] = "idle";
            why = "the firmware waits for something nothing will bring";
            break;
        // Any other reason is a halt of the firmware. The session's own account of it is
        // preferred, with the halt's description as the fallback.
        default:
            data["stopped"] = "halt";
            why = "the firmware halted: " + (session_->halt() ? session_->halt()->reason + ": " + session_->halt()->detail
                                                               : halt.describe());
            // Cuts off the fixed words "the firmware halted: ", whose colon is the first in the
            // string, and keeps colons in the reason itself.
            data["halt"] = why.substr(why.find(": ") + 2);
            break;
    }
    // readUpTo_ is not moved here, so read_console will show this output again. The std::min keeps
    // the start within the text, as substr throws when it lies past the end.
    const std::string during = text::printable(std::string_view(console).substr(std::min(consoleBefore, console.size())));
    data["console"] = during;
    const std::string text = "stopped at " + text::seconds(device.nowPs()) + " of virtual time: " + why +
                             "\nglass \"" + data["glass"].get<std::string>() + "\", power mode " +
                             data["power_mode"].get<std::string>() + "\nconsole during the run: " + text::quotedText(during, 4096);
    return ToolResult{text, data, false};
}

// Only hands the bytes to the session; the board has to be run afterwards for the firmware to get
// them.
ToolResult BoardTools::type(const nlohmann::json& arguments) {
    const std::string bytes = stringArgument(arguments, "text");
    if (bytes.empty()) throw Refusal("text must not be empty");
    session_->type(bytes);
    return ToolResult{"typed " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") +
                          "; they reach the firmware as the board runs",
                      json{{"typed", bytes.size()}}, false};
}

ToolResult BoardTools::readConsole(const nlohmann::json& arguments) {
    const json* all = argument(arguments, "all");
    if (all && !all->is_boolean()) throw Refusal("all must be true or false");
    const std::string& console = session_->recorder().console();
    // Continues from the last call: with 100 bytes recorded and 60 already shown, the result
    // covers 60 to 100. "from" and "to" count recorded bytes, not characters of the returned text,
    // which grows where a byte is written as an escape.
    const std::size_t from = all && all->get<bool>() ? 0 : std::min(readUpTo_, console.size());
    // Moved for a call with "all" as well, so the next plain call returns only what came after it.
    readUpTo_ = console.size();
    const std::string text = text::printable(std::string_view(console).substr(from));
    return ToolResult{text, json{{"text", text}, {"from", from}, {"to", console.size()}}, false};
}

ToolResult BoardTools::readGlass() const {
    const model::GlassImage& glass = session_->board().glass();
    return ToolResult{"the glass shows \"" + glass.text() + "\"\n" + glass.picture(),
                      json{{"glass", glass.text()}, {"picture", glass.picture()}}, false};
}

ToolResult BoardTools::readPowerMode() {
    model::Device& device = session_->device();
    const std::string mode(model::toString(device.powerMode()));
    // The factor 1e-12 brings the reported current to microamperes, so its unit is 1e-18 A. The
    // text below multiplies by 1e-6 because withPrefix is given amperes.
    const double microamps =
        static_cast<double>(report::currentAt(session_->power(), device.nowPs())) * 1e-12;
    json data = {{"power_mode", mode}, {"current_ua", microamps}, {"virtual_time_ms", milliseconds(device.nowPs())}};
    std::string text = "power mode " + mode + ", " + report::withPrefix(microamps * 1e-6, "A");
    // Without a pending alarm, "alarm_in_ms" is absent rather than zero.
    if (const std::optional<std::uint64_t> alarm = run::psUntilAlarm(device)) {
        data["alarm_in_ms"] = milliseconds(*alarm);
        text += run::alarmIn(device);
    }
    return ToolResult{text, data, false};
}

// The text and the JSON are produced separately, by the session's table and by the report's
// summary.
ToolResult BoardTools::readEnergy() const {
    return ToolResult{session_->energyTable(), report::energySummaryJson(session_->power(), session_->energyOptions()),
                      false};
}

// Without a block, or with null, shows the core's registers; otherwise the named block's.
ToolResult BoardTools::readRegisters(const nlohmann::json& arguments) const {
    const json* block = argument(arguments, "block");
    if (block) {
        if (!block->is_string()) throw Refusal("block must be a block's name");
        const model::RegisterBlock* found = report::findBlock(session_->device(), block->get<std::string>());
        if (!found) throw Refusal("no block \"" + block->get<std::string>() + "\"; the blocks:\n" +
                                  report::listBlocks(session_->device()));
        json values = json::object();
        // A register may stand for an array of `count` elements, each listed under its own name.
        // The values come from peek, in keeping with the tool's promise to leave the device
        // unchanged.
        for (std::uint16_t index = 0; index < found->registers().size(); ++index)
            for (std::uint16_t e = 0; e < found->registers()[index].count; ++e)
                values[found->registerName({index, e})] = hex(found->peek({index, e}));
        return ToolResult{report::listRegisters(*found), json{{"block", std::string(found->name())}, {"registers", values}},
                          false};
    }
    const emu::Registers regs = session_->core().registers();
    json values = json::object();
    std::string text;
    for (std::size_t i = 0; i < emu::kRegCount; ++i) {
        const std::string name(emu::toString(static_cast<emu::Reg>(i)));
        values[name] = hex(regs.values[i]);
        // Four registers to a line: a break follows indexes 3, 7, 11 and so on, and the last
        // register, so the pc line below starts on a fresh line.
        text += name + " " + hex(regs.values[i]) + (i + 1 < emu::kRegCount ? (i % 4 == 3 ? "\n" : "  ") : "\n");
    }
    text += "pc is at " + session_->core().describeAddress(regs[emu::Reg::Pc]);
    return ToolResult{text, json{{"registers", values}}, false};
}

ToolResult BoardTools::readMemory(const nlohmann::json& arguments) const {
    const std::uint32_t address = addressArgument(arguments, "address");
    const json* length = argument(arguments, "length");
    // A negative or fractional length is not "unsigned" and is refused here, before the value
    // sizes the buffer.
    if (!length || !length->is_number_unsigned() || length->get<std::uint64_t>() == 0 ||
        length->get<std::uint64_t>() > kMaxMemoryBytes)
        throw Refusal("length must be a whole number from 1 to " + std::to_string(kMaxMemoryBytes));
    std::vector<std::uint8_t> bytes(length->get<std::size_t>());
    // The sum is taken in 64 bits so that it cannot wrap. 16 bytes at 0xFFFFFFF0 end exactly at
    // the top of the address space and pass this test; 17 do not. A range the core cannot read is
    // refused with no partial result.
    if (std::uint64_t{address} + bytes.size() > 0x100000000ULL || !session_->core().readMemory(address, bytes))
        throw Refusal(std::to_string(bytes.size()) + " bytes at " + hex(address) +
                      " are not all memory the board has (flash, RAM, a peripheral's registers)");
    std::string hexBytes;
    for (const std::uint8_t b : bytes) {
        // Two digits and the terminating zero; the bytes are joined in address order without
        // separators.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hexBytes += pair;
    }
    return ToolResult{hex(address) + ": " + hexBytes, json{{"address", hex(address)}, {"bytes", hexBytes}}, false};
}

// The session stays, and with it the console offsets: read_console and until_text carry on from
// where they were.
ToolResult BoardTools::reset() {
    session_->core().reset();
    return ToolResult{"reset: the board restarts from its power-on reset at " + text::seconds(session_->device().nowPs()) +
                          " of virtual time",
                      boardState(), false};
}

}  // namespace tdr71x::mcp
