/*
 * Answers the packets GDB sends over its remote serial protocol by reading, changing and resetting
 * an emulated Cortex-M core. handle() passes a decoded packet to answer(), which picks a method by
 * the first letter and gets back an Outcome: what the caller is to do next, the reply and text for
 * the console. A resume returns before the core has run; stop() later turns the halt into a stop
 * reply, which lastStop_ keeps for '?'. The breakpoint tables mirror what this client set in the
 * core, and afterReset_ records whether the board is still as a power-on reset left it.
 */
#include "gdb_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "memory_map.h"
#include "report/register_listing.h"
#include "rsp_codec.h"
#include "text/numbers.h"

namespace tdr71x::gdb {

namespace {

using emu::Reg;

// Error replies. GDB shows only that the request failed; the number tells us which way.
constexpr std::string_view kErrMemory = "E01";     // memory that cannot be read or written
// Also the answer to a register number past the last one and to a monitor command that is unknown
// or badly formed.
constexpr std::string_view kErrMalformed = "E02";  // arguments that do not parse
// Covers both a refusal by the core and a client that already holds kMaxWatchpoints.
constexpr std::string_view kErrRefused = "E03";    // a watchpoint the core cannot watch
constexpr std::string_view kErrAnnex = "E04";      // an unknown qXfer object

// In the protocol 0 means any thread and -1 all of them, so the one thread of the core takes the
// first number that names a thread.
constexpr std::uint32_t kThread = 1;
// Each watchpoint is a memory hook that slows the core: a client gets this many.
constexpr std::size_t kMaxWatchpoints = 16;

// The regnum values are a contract with the register packets: g and G go through the registers in
// index order, and p and P cast GDB's number straight to emu::Reg. Reordering either side alone
// would make GDB show one register under the name of another.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0" type="uint32" group="general"/>
    <reg name="r1" bitsize="32" regnum="1" type="uint32" group="general"/>
    <reg name="r2" bitsize="32" regnum="2" type="uint32" group="general"/>
    <reg name="r3" bitsize="32" regnum="3" type="uint32" group="general"/>
    <reg name="r4" bitsize="32" regnum="4" type="uint32" group="general"/>
    <reg name="r5" bitsize="32" regnum="5" type="uint32" group="general"/>
    <reg name="r6" bitsize="32" regnum="6" type="uint32" group="general"/>
    <reg name="r7" bitsize="32" regnum="7" type="uint32" group="general"/>
    <reg name="r8" bitsize="32" regnum="8" type="uint32" group="general"/>
    <reg name="r9" bitsize="32" regnum="9" type="uint32" group="general"/>
    <reg name="r10" bitsize="32" regnum="10" type="uint32" group="general"/>
    <reg name="r11" bitsize="32" regnum="11" type="uint32" group="general"/>
    <reg name="r12" bitsize="32" regnum="12" type="uint32" group="general"/>
    <reg name="sp" bitsize="32" regnum="13" type="data_ptr" group="general"/>
    <reg name="lr" bitsize="32" regnum="14" type="int" group="general"/>
    <reg name="pc" bitsize="32" regnum="15" type="code_ptr" group="general"/>
    <reg name="xpsr" bitsize="32" regnum="16" type="int" group="general"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" regnum="17" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" regnum="18" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" regnum="19" type="int" group="system"/>
    <reg name="control" bitsize="32" regnum="20" type="int" group="system"/>
  </feature>
</target>
)";

// Flash with its erase unit, RAM, and the ranges the device model decodes.
// GDB has no type for registers: they are "ram" it must not cache.
constexpr char kMemoryMapXml[] = R"(<?xml version="1.0"?>
<!DOCTYPE memory-map SYSTEM "gdb-memory-map.dtd">
<memory-map>
  <memory type="flash" start="0x0" length="0x40000">
    <property name="blocksize">0x400</property>
  </memory>
  <memory type="ram" start="0x1fffe000" length="0x8000"/>
  <memory type="ram" start="0x40000000" length="0x80000"/>
  <memory type="ram" start="0xe000e000" length="0x1000"/>
</memory-map>
)";
// The XML above is plain text and cannot use the emulator's constants. These checks tie the two
// together: a change of a range or of the sector size stops the build until the text is changed as
// well.
static_assert(emu::kFlash.base == 0 && emu::kFlash.size == 0x40000 && kFlashSectorBytes == 0x400);
static_assert(emu::kRam.base == 0x1FFFE000 && emu::kRam.size == 0x8000);
static_assert(emu::kPeripherals.base == 0x40000000 && emu::kPeripherals.size == 0x80000);
static_assert(emu::kPrivatePeripherals.base == 0xE000E000 && emu::kPrivatePeripherals.size == 0x1000);

// "addr,length" and similar: fields split at one separator.
std::optional<std::pair<std::uint32_t, std::uint32_t>> hexPair(std::string_view text, char separator) {
    // "400,80" at ',' gives {0x400, 0x80}. A missing separator or a field that does not parse
    // gives nullopt, which the callers answer with kErrMalformed.
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const auto first = parseHex32(text.substr(0, at));
    const auto second = parseHex32(text.substr(at + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

// Lower-case hex without leading zeros, as the protocol writes numbers: 16 becomes "10". Nine
// characters hold the eight digits of the largest value and the terminator.
std::string hexNumber(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// One "number:value;" field of a T stop reply; register 13 starts with "0d:". The buffer has room
// for two digits, so the register's index must stay below 0x100.
std::string registerPair(Reg reg, std::uint32_t value) {
    char number[3];
    std::snprintf(number, sizeof number, "%02x", static_cast<unsigned>(reg));
    return std::string(number) + ':' + wordToHex(value) + ';';
}

// substr cuts the count to the length of the text, so a text shorter than the prefix compares
// unequal instead of being read past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A vCont action applies to us if it names no thread, all threads or ours.
bool forUs(std::string_view action) {
    // A vCont action looks like "s:1", or like "s:p1.1" when it names the process too. Without a
    // colon it is the default for threads not named elsewhere, and so it is ours.
    const std::size_t colon = action.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view thread = action.substr(colon + 1);
    // In the "pPROCESS.THREAD" form only the part after the dot matters, as there is a single
    // process: "p1.-1" becomes "-1", all threads.
    if (const std::size_t dot = thread.find('.'); dot != std::string_view::npos) thread = thread.substr(dot + 1);
    if (thread == "-1" || thread == "0") return true;
    const auto id = parseHex32(thread);
    return id && *id == kThread;
}

}  // namespace

std::string_view targetDescription() { return kTargetXml; }
std::string_view memoryMap() { return kMemoryMapXml; }

// `checks` may be null: the object then makes a watch of its own on the same core, so checks_ can
// be used without a test from here on. The callbacks in `controls` are optional, and the methods
// below test them before a call.
GdbCommands::GdbCommands(emu::EmuCore& core, const emu::FailedCheckWatch* checks, RunControls controls)
    : core_(core), checks_(checks), controls_(std::move(controls)) {
    if (!checks_) checks_ = &ownChecks_.emplace(core_);
    // Only a power-on reset leaves the board as a new run needs it: a wake-up keeps the RTC and the LCD.
    core_.resetDone.connect([&core = core_, after = std::weak_ptr(afterReset_)](model::ResetKind kind) {
        // The callback holds a weak pointer, so a reset that comes after this object is gone finds
        // nothing to update. For a reset other than power-on, `written` starts out true, which
        // makes asLastReset() false and forces a real reset before the next run.
        if (const auto a = after.lock())
            *a = AfterReset{core.instructions(), core.device().nowPs(), kind != model::ResetKind::PowerOn};
    });
}

GdbCommands::~GdbCommands() = default;

// Wraps answer() so that the report of a change to the board is made in one place, after the
// packet has been carried out and its result is known.
GdbCommands::Outcome GdbCommands::handle(std::string_view packet) {
    Outcome outcome = answer(packet);
    // A write by the client, or a reset, makes the future another.
    const bool writes = !packet.empty() && std::string_view("GPMX").find(packet[0]) != std::string_view::npos;
    // Requires the reply "OK", so a packet refused with an error does not count as a change. G, P,
    // M and X are the register and memory writes; the flash packets start with 'v' and need their
    // own test.
    if (controls_.changed && (writes || startsWith(packet, "vFlash")) && outcome.reply == "OK") controls_.changed();
    // These two are told by their action: a restart replies with a stop report or nothing, and
    // "monitor reset run" arrives as a 'q' packet, so the test above matches neither.
    if (controls_.changed && (outcome.action == Action::Restart || outcome.action == Action::RunFree)) controls_.changed();
    return outcome;
}

// An empty reply is the protocol's way to say that a packet is not supported; GDB then falls back
// on another or does without. Unknown letters must get that and not an error code.
GdbCommands::Outcome GdbCommands::answer(std::string_view packet) {
    // Must come first: substr(1) throws on an empty view, and packet[0] would read past its end.
    if (packet.empty()) return reply("");
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
        // Repeats the stored stop reply rather than building a new one, so the reason for the stop
        // is still in it.
        case '?': return reply(lastStop_);
        case 'g': return readRegisters();
        case 'G': return writeRegisters(args);
        case 'p': return readRegister(args);
        case 'P': return writeRegister(args);
        case 'm': return readMemory(args);
        case 'M': return writeMemory(args, false);
        case 'X': return writeMemory(args, true);
        case 'Z': return breakpoint(args, true);
        case 'z': return breakpoint(args, false);
        case 'c': return resume(Action::Continue, args);
        case 's': return resume(Action::Step, args);
        case 'C':
        case 'S': {
            // The signal has nowhere to go on a bare core; an address may follow it.
            const std::size_t semicolon = args.find(';');
            // "C05;1000" has the arguments "05;1000" and resumes at 0x1000; "C05" leaves the
            // address empty, and the core goes on from where it is.
            const std::string_view address = semicolon == std::string_view::npos ? "" : args.substr(semicolon + 1);
            return resume(packet[0] == 'C' ? Action::Continue : Action::Step, address);
        }
        case 'D': return Outcome{Action::Detach, "OK", {}};
        // The protocol has no reply to 'k', so the reply stays empty here, while vKill is answered
        // with "OK".
        case 'k': return Outcome{Action::Kill, {}, {}};
        case '!':
            // Extended mode is what lets R, vRun and vAttach work; it lasts until newSession().
            extended_ = true;
            return reply("OK");
        case 'R': return extended_ ? restart(false) : reply("");
        case 'H':
        case 'T': return reply("OK");  // one thread: every thread is ours
        case 'q':
        case 'Q': return query(packet);
        case 'v': return vPacket(packet);
        case 'b':
            // "bs" steps back and "bc" continues back; other packets that start with 'b' are not
            // supported.
            if (args == "s" || args == "c") return reverse(args == "s");
            return reply("");
        default: return reply("");
    }
}

// Going back is the work of the host's callbacks. They return once the board is at the earlier
// point, so the stop report goes out at once as a plain reply, unlike a forward resume.
GdbCommands::Outcome GdbCommands::reverse(bool step) {
    if (!reversible()) return reply("");
    const RunControls::Reversed back = step ? controls_.stepBack() : controls_.continueBack();
    StopReport report = stop(back.halt, StopCause::Halt);
    // The reply starts with 'T' and two signal digits, so position 3 is the first place for a
    // field: "T05" becomes "T05replaylog:begin;" with the registers after it.
    if (back.historyStart) {
        // GDB stops there and says it reached the start of the history.
        report.reply.insert(3, "replaylog:begin;");
        // stop() has stored the reply without the added field; storing it again keeps a later '?'
        // in agreement with what GDB was told.
        lastStop_ = report.reply;
    }
    return Outcome{Action::Reply, std::move(report.reply), std::move(report.console)};
}

GdbCommands::Outcome GdbCommands::query(std::string_view packet) {
    if (startsWith(packet, "qSupported")) {
        // The packet size is sent in hex, as the protocol wants it. The reverse features are
        // offered only when reversible() holds, the same test reverse() makes, so GDB is not
        // offered a command that would then be turned down.
        return reply("PacketSize=" + hexNumber(kPacketSize) +
                     ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+;QStartNoAckMode+" +
                     (reversible() ? ";ReverseStep+;ReverseContinue+" : ""));
    }
    // 20 is the length of the prefix; what is left is "target.xml:offset,length".
    if (startsWith(packet, "qXfer:features:read:")) return features(packet.substr(20));
    // The memory map has no annex name, hence the two colons in a row: what follows the 23
    // characters is already "offset,length".
    if (startsWith(packet, "qXfer:memory-map:read::")) return piece(kMemoryMapXml, packet.substr(23));
    if (packet == "QStartNoAckMode") {
        noAck_ = true;
        return reply("OK");
    }
    if (packet == "qAttached") return reply("1");  // the board runs on its own: detach, never kill, on quit
    if (packet == "qC") return reply("QC" + hexNumber(kThread));
    if (packet == "qfThreadInfo") return reply("m" + hexNumber(kThread));
    // The whole list, one thread, went out with qfThreadInfo; "l" ends it.
    if (packet == "qsThreadInfo") return reply("l");
    // Zero offsets tell GDB that the program sits at the addresses it was linked for.
    if (packet == "qOffsets") return reply("Text=0;Data=0;Bss=0");
    // "OK" says that no symbol look-ups are wanted from GDB.
    if (startsWith(packet, "qSymbol")) return reply("OK");
    if (startsWith(packet, "qRcmd,")) return monitor(packet.substr(6));
    return reply("");
}

namespace {

// Sent as console text by "monitor help". It is written by hand, so a verb added to or changed in
// monitor() needs its line here too.
constexpr std::string_view kMonitorHelp =
    "monitor reset [halt]  reset the device and the core (every peripheral, the RTC included, at its\n"
    "                      power-on state); the core waits at its reset vector\n"
    "monitor reset init    the same: the board needs no set-up script before the start-up code runs\n"
    "monitor reset run     the same, and the core runs while GDB keeps its prompt (continue, or\n"
    "                      Ctrl-C after it, to stop it)\n"
    "monitor halt          stop a core that runs while GDB keeps its prompt; say where it is\n"
    "monitor catch reset   stop at the next reset of any cause (the wake-up from VLLS3, the COP\n"
    "                      watchdog, the firmware's SYSRESETREQ, the reset button) at the reset\n"
    "                      vector; monitor catch off forgets it\n"
    "monitor time          the virtual time, the core's cycles and instructions, its clock\n"
    "monitor speed [X]     the pace of the run, or set it: fast, realtime, or 0.1x to 100x\n"
    "monitor energy        the energy table of the run so far\n"
    "monitor info [BLOCK]  a peripheral block's registers by name, decoded into fields (RTC, LPUART0,\n"
    "                      ...), read without side effects; without a name, the blocks\n"
    "monitor last-write A  who last wrote the RAM word or peripheral register at address A: the\n"
    "                      instruction, its function, the virtual time and the value written\n"
    "monitor snapshot save NAME, load NAME, list\n"
    "                      keep the whole board under a name, put it back, list them\n"
    "monitor help          this list\n"
    "reverse-stepi, reverse-continue and the other reverse commands go back in time\n";

// An address as a user types it after a monitor command: 0x1fffe010, or in decimal.
std::optional<std::uint32_t> parseAddress(std::string_view text) {
    // Asks for at least one character after the prefix. A bare "0x" is therefore taken as decimal
    // and refused at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) text.remove_prefix(2);
    // Eight hex digits fill 32 bits, and ten decimal digits hold 4294967295. The limit also keeps
    // the sum below far from overflowing 64 bits. Leading zeros count as digits.
    if (text.empty() || text.size() > (hex ? 8U : 10U)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16U : 10U) + static_cast<unsigned>(digit);
    }
    // Ten decimal digits can still be too many: 4294967296 passes the length test and is refused
    // here.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Six significant digits without trailing zeros: 20971520 Hz gives "20.9715 MHz", and 48000000
// gives "48 MHz".
std::string megahertz(std::uint32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g MHz", hz / 1e6);
    return text;
}

}  // namespace

// GDB sends the text of a "monitor" command in hex. The answer for the user goes into the console
// lines, and the reply itself is just "OK" or an error code. A verb with the wrong number of words
// falls through to the unknown-command answer at the end.
GdbCommands::Outcome GdbCommands::monitor(std::string_view hexCommand) {
    const auto bytes = fromHex(hexCommand);
    if (!bytes) return reply(std::string(kErrMalformed));
    std::string command(bytes->begin(), bytes->end());
    // Words apart by any run of blanks, as typed.
    std::vector<std::string> words;
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t start = command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        // After the last word find_first_of gives npos, which min() cuts to the end of the
        // command. "reset  run " therefore gives "reset" and "run", and the next pass stops at the
        // trailing blank.
        const std::size_t end = std::min(command.find_first_of(" \t", start), command.size());
        words.push_back(command.substr(start, end - start));
        at = end;
    }
    const std::string verb = words.empty() ? std::string() : words[0];
    const std::size_t count = words.size();
    if (verb == "help" && count == 1) return Outcome{Action::Reply, "OK", {std::string(kMonitorHelp)}};
    if (verb == "reset" && count <= 2) {
        // A bare "monitor reset" is the same as "reset halt". Another word after it is not guessed
        // at but ends as an unknown command.
        const std::string how = count == 2 ? words[1] : "halt";
        if (how == "halt" || how == "init" || how == "run") return monitorReset(how);
    }
    if (verb == "halt" && count == 1) {
        // The stop is recorded before the reply goes out, so a '?' that follows reports the place
        // where the core was halted.
        lastStop_ = stop(haltHere(), StopCause::Attach).reply;
        return Outcome{Action::Halt, "OK", {"the core is halted at " + core_.describeAddress(core_.reg(Reg::Pc)) + "\n"}};
    }
    if (verb == "time" && count == 1) return monitorTime();
    if (verb == "speed" && count <= 2) return monitorSpeed(words);
    if (verb == "energy" && count == 1) {
        // A board without this callback is not an error: GDB gets "OK" and the user a line that
        // says why there is nothing to show. The other optional controls below are handled alike.
        if (!controls_.energy) return Outcome{Action::Reply, "OK", {"no energy account on this board\n"}};
        return Outcome{Action::Reply, "OK", {controls_.energy()}};
    }
    if (verb == "info" && count <= 2) return monitorInfo(words);
    if (verb == "catch" && count == 2) return monitorCatch(words);
    if (verb == "last-write" && count == 2) return monitorLastWrite(words);
    // Lets through two or three words; which verb needs a name is checked in monitorSnapshot().
    if (verb == "snapshot" && count >= 2 && count <= 3) return monitorSnapshot(words);
    return Outcome{Action::Reply, std::string(kErrMalformed),
                   {"unknown monitor command \"" + command + "\": monitor help lists them\n"}};
}

GdbCommands::Outcome GdbCommands::monitorLastWrite(const std::vector<std::string>& words) {
    if (!controls_.lastWrite) return Outcome{Action::Reply, "OK", {"this board keeps no history of writes\n"}};
    const std::optional<std::uint32_t> address = parseAddress(words[1]);
    if (!address)
        return Outcome{Action::Reply, std::string(kErrMalformed),
                       {"monitor last-write: \"" + words[1] + "\" is not an address (0x1fffe010, say)\n"}};
    // The callback reports an address it cannot answer for with std::invalid_argument, whose text
    // goes to the user. Other exceptions pass through to the caller.
    try {
        return Outcome{Action::Reply, "OK", {controls_.lastWrite(*address)}};
    } catch (const std::invalid_argument& e) {
        return Outcome{Action::Reply, std::string(kErrMalformed), {std::string("monitor last-write: ") + e.what() + "\n"}};
    }
}

GdbCommands::Outcome GdbCommands::monitorSnapshot(const std::vector<std::string>& words) {
    if (!controls_.snapshot) return Outcome{Action::Reply, "OK", {"this board keeps no snapshots\n"}};
    const std::string& verb = words[1];
    const bool named = verb == "save" || verb == "load";
    // save and load need a name and list takes none: "snapshot save" and "snapshot list x" are
    // both refused before the callback is called.
    if ((named && words.size() != 3) || (verb == "list" && words.size() != 2) || (!named && verb != "list"))
        return Outcome{Action::Reply, std::string(kErrMalformed),
                       {"monitor snapshot save NAME, monitor snapshot load NAME or monitor snapshot list\n"}};
    try {
        std::string text = controls_.snapshot(verb, named ? words[2] : std::string());
        // A load replaces the state under GDB, so the stored stop is built again from the new
        // registers. The change is reported here because handle() cannot see it: the packet starts
        // with 'q' and the action is a plain Reply. A load that throws reaches neither step.
        if (verb == "load") {
            lastStop_ = stop(haltHere(), StopCause::Attach).reply;
            if (controls_.changed) controls_.changed();
        }
        return Outcome{Action::Reply, "OK", {std::move(text)}};
    } catch (const std::invalid_argument& e) {
        return Outcome{Action::Reply, std::string(kErrMalformed), {std::string("monitor snapshot: ") + e.what() + "\n"}};
    }
}

// `how`: halt, init (the same) or run.
GdbCommands::Outcome GdbCommands::monitorReset(std::string_view how) {
    // The reset comes before haltHere(), so that the stop recorded below holds the registers as
    // the reset left them.
    core_.reset();
    // No stop is recorded, as the core does not stop here. RunFree asks the caller to let it run
    // while GDB takes the "OK" as the end of the command.
    if (how == "run") return Outcome{Action::RunFree, "OK", {"reset: the core runs\n"}};
    lastStop_ = stop(haltHere(), StopCause::Attach).reply;
    return Outcome{Action::Reply, "OK", {"reset: the core waits at its reset vector\n"}};
}

GdbCommands::Outcome GdbCommands::monitorTime() const {
    const model::Device& device = core_.device();
    const std::uint64_t instructions = core_.instructions();
    std::string text = "virtual time " + text::preciseSeconds(device.nowPs()) + ": " + std::to_string(core_.cycles()) +
                       " core cycles, " + std::to_string(instructions) + " instructions";
    // The skipped instructions are part of the total before them, not an addition to it, and are
    // mentioned only when there are some.
    if (const std::uint64_t skipped = core_.instructionsSkipped(); skipped > 0)
        text += " (" + std::to_string(skipped) + " of them in waits passed over)";
    text += "; the core clock " + megahertz(device.clocks().core) + ", " +
            std::string(model::toString(device.powerMode())) + "\n";
    return Outcome{Action::Reply, "OK", {std::move(text)}};
}

GdbCommands::Outcome GdbCommands::monitorSpeed(const std::vector<std::string>& words) {
    // Both callbacks are needed, even just to show the pace.
    if (!controls_.speed || !controls_.setSpeed) return Outcome{Action::Reply, "OK", {"this board's pace is fixed\n"}};
    if (words.size() == 1) return Outcome{Action::Reply, "OK", {"the pace: " + controls_.speed() + "\n"}};
    try {
        // Shows what setSpeed returns rather than the word the user typed.
        return Outcome{Action::Reply, "OK", {"the pace: " + controls_.setSpeed(words[1]) + "\n"}};
    } catch (const std::invalid_argument& e) {
        return Outcome{Action::Reply, std::string(kErrMalformed), {std::string("monitor speed: ") + e.what() + "\n"}};
    }
}

GdbCommands::Outcome GdbCommands::monitorInfo(const std::vector<std::string>& words) const {
    const model::Device& device = core_.device();
    if (words.size() == 1) return Outcome{Action::Reply, "OK", {"the blocks (monitor info BLOCK):\n" + report::listBlocks(device)}};
    const model::RegisterBlock* block = report::findBlock(device, words[1]);
    // An unknown name gives an error and a hint; a bare "monitor info" has already been answered
    // above with the list of blocks.
    if (!block)
        return Outcome{Action::Reply, std::string(kErrMalformed),
                       {"no block \"" + words[1] + "\": monitor info lists them\n"}};
    return Outcome{Action::Reply, "OK", {report::listRegisters(*block)}};
}

// Sets or clears a flag and leaves the core alone; the flag lasts until "catch off" or
// newSession().
GdbCommands::Outcome GdbCommands::monitorCatch(const std::vector<std::string>& words) {
    if (words[1] == "reset") {
        catchReset_ = true;
        return Outcome{Action::Reply, "OK", {"the core stops at the next reset, whatever its cause\n"}};
    }
    if (words[1] == "off") {
        catchReset_ = false;
        return Outcome{Action::Reply, "OK", {"no stop at a reset\n"}};
    }
    return Outcome{Action::Reply, std::string(kErrMalformed),
                   {"monitor catch takes reset or off, not \"" + words[1] + "\"\n"}};
}

// Describes the present state as if the core had just halted, so that stop() can report it without
// a run. The reason does not show in the reply, as the callers in this code pass
// StopCause::Attach.
emu::Halt GdbCommands::haltHere() const {
    emu::Halt halt;
    halt.reason = emu::HaltReason::StopRequested;
    halt.timePs = core_.device().nowPs();
    halt.registers = core_.registers();
    return halt;
}

// True while nothing has happened since a power-on reset: no write by the client, no instruction
// executed and no virtual time passed. The flag is needed beside the two counters because a write
// to memory or a register moves neither of them.
bool GdbCommands::asLastReset() const {
    return !afterReset_->written && afterReset_->instructions == core_.instructions() &&
           afterReset_->timePs == core_.device().nowPs();
}

void GdbCommands::resetForNewRun() {
    // Saves a second reset when the board is still fresh: "monitor reset" followed at once by
    // "run" resets it once.
    if (!asLastReset()) core_.reset();
}

// Serves both R and vRun. The protocol has no reply to R but expects a stop reply to vRun, which
// `withStop` selects; lastStop_ is renewed in either case.
GdbCommands::Outcome GdbCommands::restart(bool withStop) {
    resetForNewRun();
    // Must follow the reset, or GDB would be told the registers of the run that has ended.
    std::string stopReply = stop(haltHere(), StopCause::Attach).reply;
    return Outcome{Action::Restart, withStop ? std::move(stopReply) : std::string(), {}};
}

GdbCommands::Outcome GdbCommands::vPacket(std::string_view packet) {
    if (packet == "vCont?") return reply("vCont;c;C;s;S");
    // Unlike 'k', vKill is answered before the session ends.
    if (startsWith(packet, "vKill")) return Outcome{Action::Kill, "OK", {}};
    if (startsWith(packet, "vFlash")) return flash(packet);
    // A new run of the program (its file name and arguments mean nothing to a board), or the one there is.
    if (startsWith(packet, "vRun;")) return extended_ ? restart(true) : reply("E01");
    // Attaching leaves the board as it is and reports where the core stands, with no reset.
    if (startsWith(packet, "vAttach;")) return extended_ ? reply(stop(haltHere(), StopCause::Attach).reply) : reply("E01");
    // Unknown 'v' packets need the empty reply: GDB probes with some of them to see what is
    // supported.
    if (!startsWith(packet, "vCont;")) return reply("");
    std::string_view actions = packet.substr(6);
    // The leftmost action that applies to our thread wins, as the protocol rules. "s:1;c" steps,
    // and the "c" for the other threads is not reached; "c:2;s:1" passes over the first action and
    // steps.
    while (!actions.empty()) {
        const std::size_t semicolon = actions.find(';');
        const std::string_view action = actions.substr(0, semicolon);
        actions = semicolon == std::string_view::npos ? "" : actions.substr(semicolon + 1);
        if (action.empty() || !forUs(action)) continue;
        switch (action[0]) {
            case 'c':
            // The signal number after 'C' or 'S' is dropped, as in the plain C and S packets.
            case 'C': return resume(Action::Continue, "");
            case 's':
            case 'S': return resume(Action::Step, "");
            default: return reply(std::string(kErrMalformed));
        }
    }
    // Reached when no action was meant for our thread: the core is not started, and GDB gets an
    // error instead of waiting for a stop.
    return reply(std::string(kErrMalformed));
}

// Prepares a run but does not start it: the caller acts on the returned action. The reply is empty
// because the protocol answers a resume with the stop reply, once the core has halted. An address
// that does not parse leaves the core and afterReset_ untouched.
GdbCommands::Outcome GdbCommands::resume(Action action, std::string_view address) {
    if (!address.empty()) {
        const auto pc = parseHex32(address);
        if (!pc) return reply(std::string(kErrMalformed));
        core_.setReg(Reg::Pc, *pc);
    }
    afterReset_->written = true;  // the core runs: whatever it does, it is no longer as the reset left it
    return Outcome{action, {}, {}};
}

GdbCommands::Outcome GdbCommands::readRegisters() const {
    const emu::Registers regs = core_.registers();
    std::string text;
    // Eight hex digits for each register, sent in index order without separators or numbers: the
    // position alone tells GDB which register it is.
    text.reserve(8 * emu::kRegCount);
    for (const std::uint32_t value : regs.values) text += wordToHex(value);
    return reply(std::move(text));
}

GdbCommands::Outcome GdbCommands::writeRegisters(std::string_view hex) {
    // Fewer registers than the core has are accepted, as long as they are whole words: 128 digits
    // set the first 16, r0 to pc, and leave the rest alone.
    if (hex.empty() || hex.size() % 8 != 0 || hex.size() > 8 * emu::kRegCount) return reply(std::string(kErrMalformed));
    std::array<std::uint32_t, emu::kRegCount> values{};
    const std::size_t count = hex.size() / 8;
    // Decodes the whole packet before a register is set, so a bad digit in the last word cannot
    // leave the core half written.
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = wordFromHex(hex.substr(8 * i, 8));
        if (!value) return reply(std::string(kErrMalformed));
        values[i] = *value;
    }
    for (std::size_t i = 0; i < count; ++i) core_.setReg(static_cast<Reg>(i), values[i]);
    afterReset_->written = true;
    return reply("OK");
}

GdbCommands::Outcome GdbCommands::readRegister(std::string_view args) const {
    const auto number = parseHex32(args);
    // The number is hex, so "p10" asks for register 16, xpsr. The range is checked before the
    // cast, as the number comes straight from the packet.
    if (!number || *number >= emu::kRegCount) return reply(std::string(kErrMalformed));
    return reply(wordToHex(core_.reg(static_cast<Reg>(*number))));
}

GdbCommands::Outcome GdbCommands::writeRegister(std::string_view args) {
    const std::size_t equals = args.find('=');
    if (equals == std::string_view::npos) return reply(std::string(kErrMalformed));
    const auto number = parseHex32(args.substr(0, equals));
    const auto value = wordFromHex(args.substr(equals + 1));
    // Both halves are checked before the core is touched, so a refused packet changes neither the
    // register nor afterReset_.
    if (!number || *number >= emu::kRegCount || !value) return reply(std::string(kErrMalformed));
    core_.setReg(static_cast<Reg>(*number), *value);
    afterReset_->written = true;
    return reply("OK");
}

GdbCommands::Outcome GdbCommands::readMemory(std::string_view args) const {
    const auto request = hexPair(args, ',');
    if (!request) return reply(std::string(kErrMalformed));
    const auto [address, requested] = *request;
    // A shorter reply is allowed: as much as fits a packet, and no further than
    // the first byte that cannot be read.
    const std::uint64_t room = (std::uint64_t{1} << 32) - address;
    // Two hex digits for each byte halve what a packet can carry. `room` is computed in 64 bits
    // and stops the read at the end of the address space: from 0xFFFFFFF0 at most 16 bytes are
    // read.
    const std::size_t length = std::min<std::uint64_t>({requested, (kPacketSize - 4) / 2, room});
    std::vector<std::uint8_t> bytes(length);
    // Tries the whole range at once and goes byte by byte only if that fails. With 16 bytes asked
    // for and the first 4 readable, the reply is 8 digits, and GDB sees that it is short.
    if (!core_.readMemory(address, bytes)) {
        std::size_t readable = 0;
        while (readable < length &&
               core_.readMemory(address + static_cast<std::uint32_t>(readable), std::span(&bytes[readable], 1)))
            ++readable;
        // An empty reply would mean an unsupported packet, so a first byte that cannot be read
        // must give an error.
        if (readable == 0) return reply(std::string(kErrMemory));
        bytes.resize(readable);
    }
    return reply(toHex(bytes));
}

GdbCommands::Outcome GdbCommands::writeMemory(std::string_view args, bool binary) {
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos) return reply(std::string(kErrMalformed));
    const auto request = hexPair(args.substr(0, colon), ',');
    if (!request) return reply(std::string(kErrMalformed));
    const auto [address, length] = *request;
    const std::string_view data = args.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        bytes.assign(data.begin(), data.end());  // the decoder has undone the escapes
    } else {
        auto decoded = fromHex(data);
        if (!decoded) return reply(std::string(kErrMalformed));
        bytes = std::move(*decoded);
    }
    // The length in the header must match the data exactly; a cut or overlong packet is refused
    // before memory is touched.
    if (bytes.size() != length) return reply(std::string(kErrMalformed));
    // The sum is made in 64 bits so that it cannot wrap. A write that ends exactly at the top is
    // allowed: 0xFFFFFFFC plus 4 equals 2^32. An empty write passes this test, as GDB sends one to
    // learn whether X is supported.
    if (!bytes.empty() && (std::uint64_t{address} + length > (std::uint64_t{1} << 32))) return reply(std::string(kErrMemory));
    // Set before the write is tried, so a write that fails also counts as touching the board.
    afterReset_->written = true;
    return reply(core_.writeMemory(address, bytes) ? "OK" : std::string(kErrMemory));
}

GdbCommands::Outcome GdbCommands::breakpoint(std::string_view args, bool insert) {
    // type,addr,kind[;conditions]: conditions are GDB's to evaluate.
    const std::string_view fields = args.substr(0, args.find(';'));
    const std::size_t comma = fields.find(',');
    // The type is a single digit, so the first comma must be at index 1; npos fails the test as
    // well. This makes fields[0] and substr(2) below valid: "0,1000,2" is type 0, address 0x1000,
    // kind 2.
    if (comma != 1) return reply(std::string(kErrMalformed));
    const char type = fields[0];
    const auto where = hexPair(fields.substr(2), ',');
    if (!where) return reply(std::string(kErrMalformed));
    const auto [address, kind] = *where;

    if (type == '0' || type == '1') {
        // Both kinds are the core's address breakpoints; it holds one per address.
        const std::uint32_t at = address & ~1U;
        // GDB may set a software and a hardware breakpoint at the same address, while the core has
        // one there. Separate tables keep track of who still needs it and let stop() name the
        // right kind.
        auto& table = type == '0' ? swBreakpoints_ : hwBreakpoints_;
        const bool elsewhere = (type == '0' ? hwBreakpoints_ : swBreakpoints_).contains(at);
        if (insert) {
            // With Z0 and then Z1 at 0x1000 the core is asked once. After z0 the other table still
            // holds the address and the breakpoint stays; z1 then removes it.
            if (++table[at] == 1 && !elsewhere) core_.addBreakpoint(at);
        } else if (const auto it = table.find(at); it != table.end()) {
            if (--it->second == 0) {
                table.erase(it);
                if (!elsewhere) core_.removeBreakpoint(at);
            }
        }
        // Removing a breakpoint that is not in the table changes nothing and is still answered
        // "OK".
        return reply("OK");
    }
    if (type < '2' || type > '4') return reply("");
    const emu::WatchKind watch = type == '2' ? emu::WatchKind::Write
                                 : type == '3' ? emu::WatchKind::Read
                                               : emu::WatchKind::Access;
    if (insert) {
        // For watchpoints the third field, `kind`, is the length in bytes. The limit is tested
        // first, so the core is not asked for a watchpoint beyond it, and the list grows only once
        // the core has accepted.
        if (watchpoints_.size() >= kMaxWatchpoints || !core_.addWatchpoint(address, kind, watch))
            return reply(std::string(kErrRefused));
        watchpoints_.emplace_back(address, kind, watch);
        return reply("OK");
    }
    // Address, length and direction must all match: a write watchpoint is not removed by a request
    // for an access watchpoint on the same word. A request that matches nothing is answered "OK"
    // without touching the core.
    const auto it = std::find(watchpoints_.begin(), watchpoints_.end(), std::tuple{address, kind, watch});
    if (it != watchpoints_.end()) {
        watchpoints_.erase(it);
        core_.removeWatchpoint(address, kind, watch);
    }
    return reply("OK");
}

GdbCommands::Outcome GdbCommands::features(std::string_view args) const {
    // target.xml:offset,length
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos) return reply(std::string(kErrMalformed));
    // One document is offered, and it includes no others, so another name gets the error for an
    // unknown object.
    if (args.substr(0, colon) != "target.xml") return reply(std::string(kErrAnnex));
    return piece(kTargetXml, args.substr(colon + 1));
}

// GDB fetches an object in pieces and raises the offset until a reply starts with 'l', for last;
// 'm' means there is more. Nothing is kept between the requests.
GdbCommands::Outcome GdbCommands::piece(std::string_view object, std::string_view range) const {
    const auto request = hexPair(range, ',');
    if (!request) return reply(std::string(kErrMalformed));
    const auto [offset, length] = *request;
    // An offset at or past the end is a normal way to finish and gives an empty last piece. The
    // test also keeps the subtraction below from wrapping and substr from throwing.
    if (offset >= object.size()) return reply("l");
    // Escaping may double a byte: leave room for it in the packet.
    const std::size_t count = std::min<std::size_t>({length, object.size() - offset, kPacketSize / 2});
    const std::string_view chunk = object.substr(offset, count);
    // The unescaped count decides: for an object of 1000 bytes a piece of 488 bytes from offset
    // 512 reaches the end and is marked 'l'.
    const bool last = offset + count >= object.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    return reply((last ? "l" : "m") + escapeBinary(std::span(bytes, chunk.size())));
}

// GDB's `load` into the flash the memory map declares: vFlashErase of whole
// sectors, vFlashWrite of what it erased, vFlashDone.
GdbCommands::Outcome GdbCommands::flash(std::string_view packet) {
    // Nothing is left to do: the erase and write packets change the memory at once rather than
    // collecting the changes until now.
    if (packet == "vFlashDone") return reply("OK");
    if (startsWith(packet, "vFlashErase:")) {
        const auto request = hexPair(packet.substr(12), ',');
        if (!request) return reply(std::string(kErrMalformed));
        const auto [address, length] = *request;
        // Takes whole sectors inside the flash: "400,800" erases the two from 0x400 to 0xBFF. The
        // bounds test also limits the buffer allocated below to the size of the flash.
        if (length == 0 || address % kFlashSectorBytes != 0 || length % kFlashSectorBytes != 0 ||
            !emu::kFlash.contains(address, length))
            return reply(std::string(kErrMemory));
        // Erased flash reads as ones, so an erase is a write of 0xFF bytes.
        const std::vector<std::uint8_t> erased(length, 0xFF);
        afterReset_->written = true;
        return reply(core_.writeMemory(address, erased) ? "OK" : std::string(kErrMemory));
    }
    if (startsWith(packet, "vFlashWrite:")) {
        const std::string_view args = packet.substr(12);
        const std::size_t colon = args.find(':');
        const auto address = colon == std::string_view::npos ? std::nullopt : parseHex32(args.substr(0, colon));
        if (!address) return reply(std::string(kErrMalformed));
        // `address` has a value only if the colon was found, so colon + 1 is a valid start here.
        // The packet has no length field: the data run to its end.
        const std::string_view data = args.substr(colon + 1);  // the decoder has undone the escapes
        if (!emu::kFlash.contains(*address, data.size())) return reply(std::string(kErrMemory));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        afterReset_->written = true;
        return reply(core_.writeMemory(*address, std::span(bytes, data.size())) ? "OK" : std::string(kErrMemory));
    }
    return reply("");
}

// Builds the T reply for GDB and the console lines for the user, and stores the reply in
// lastStop_. `cause` says why the caller reports a stop; `halt.reason` matters only when the cause
// is Halt.
StopReport GdbCommands::stop(const emu::Halt& halt, StopCause cause, const std::optional<emu::Fault>& fault) {
    using emu::HaltReason;
    StopReport report;
    // Signal numbers are two hex digits: 05 is SIGTRAP, the ordinary stop of a debugger, 02 is
    // SIGINT for an interrupt by the user, and 0b is SIGSEGV for faults and lockups.
    std::string signal = "05";
    std::string reason;
    const std::uint32_t pc = halt.registers[Reg::Pc];
    switch (cause) {
        case StopCause::Interrupt: signal = "02"; break;
        case StopCause::Attach:
        case StopCause::Reset: break;
        case StopCause::Fault:
            signal = "0b";
            if (fault) report.console.push_back("HardFault: " + fault->what + "\n");
            break;
        case StopCause::Halt:
            switch (halt.reason) {
                case HaltReason::AddressBreakpoint:
                    // An address in both tables is reported as a software breakpoint. One in
                    // neither was not set by this client, and GDB gets a plain trap.
                    if (swBreakpoints_.contains(pc)) {
                        reason = "swbreak:;";
                    } else if (hwBreakpoints_.contains(pc)) {
                        reason = "hwbreak:;";
                    }
                    break;
                case HaltReason::Watchpoint:
                    if (halt.watch) reason = watchReason(*halt.watch);
                    break;
                case HaltReason::Breakpoint: {
                    std::string text = "bkpt #" + std::to_string(halt.breakpoint) + " at " + core_.describeAddress(pc);
                    // When the check watch holds a failed check, its description says more than
                    // the bkpt number alone and is added to the same line.
                    if (const auto& check = checks_->last()) text += ": a check failed: " + check->describe();
                    report.console.push_back(text + "\n");
                    break;
                }
                case HaltReason::Fault:
                    signal = "0b";
                    report.console.push_back("fault: " + halt.describe() + " (going on takes the HardFault)\n");
                    break;
                case HaltReason::Lockup:
                    signal = "0b";
                    report.console.push_back(halt.describe() + "\n");
                    break;
                // Other reasons need no field of their own: GDB takes a bare T05 as the end of a
                // step or run.
                default: break;
            }
            break;
    }
    // Added whatever the cause, since a sleeping core explains why the pc does not seem to move.
    if (core_.asleep()) {
        report.console.push_back("the core sleeps (" + std::string(model::toString(core_.device().powerMode())) + ")\n");
    }
    // Sends sp, lr and pc along so that GDB can place the stop without first asking for the
    // registers. An example is "T05swbreak:;" followed by the fields 0d, 0e and 0f and
    // "thread:1;". reverse() relies on the three characters before the first field.
    report.reply = "T" + signal + reason + registerPair(Reg::Sp, halt.registers[Reg::Sp]) +
                   registerPair(Reg::Lr, halt.registers[Reg::Lr]) + registerPair(Reg::Pc, pc) + "thread:" +
                   hexNumber(kThread) + ";";
    lastStop_ = report.reply;
    return report;
}

std::string GdbCommands::watchReason(const emu::WatchHit& hit) const {
    // The watchpoint that covers the access, the one of its direction first.
    const auto covers = [&](const auto& w) {
        const auto& [address, length, kind] = w;
        // Two ranges overlap if each starts before the other ends; 64-bit sums keep a range at the
        // top of memory from wrapping. A watch of 4 bytes at 0x1000 covers a byte access at 0x1002
        // but not one at 0x1004.
        return std::uint64_t{hit.address} + hit.size > address && hit.address < std::uint64_t{address} + length;
    };
    std::optional<emu::WatchKind> found;
    for (const auto& w : watchpoints_) {
        if (!covers(w)) continue;
        const emu::WatchKind kind = std::get<2>(w);
        const bool direction = kind == (hit.write ? emu::WatchKind::Write : emu::WatchKind::Read);
        // The first watchpoint that covers the access is kept as a fallback, and one of the exact
        // direction replaces it and ends the search. For a write to a word with an access and a
        // write watchpoint the result is "watch", in whichever order they were set.
        if (!found || direction) found = kind;
        if (direction) break;
    }
    // If no watchpoint of this client covers the access, the label follows its direction.
    const emu::WatchKind kind = found.value_or(hit.write ? emu::WatchKind::Write : emu::WatchKind::Read);
    const char* label = kind == emu::WatchKind::Write ? "watch" : kind == emu::WatchKind::Read ? "rwatch" : "awatch";
    // The address is that of the access, not the start of the watchpoint, so it may lie inside the
    // watched range.
    return std::string(label) + ':' + hexNumber(hit.address) + ';';
}

// Brings back the protocol state a new client expects, with acknowledgements on and extended mode
// off. The registers and memory stay as they are, and so does afterReset_, which describes the
// board and not the session.
void GdbCommands::newSession() {
    releaseAll();
    catchReset_ = false;
    noAck_ = false;
    extended_ = false;
    // The shortest valid stop reply, a trap without registers, until stop() stores a fuller one.
    lastStop_ = "S05";
}

void GdbCommands::releaseAll() {
    // The counts do not matter here: however often the client set an address, the core has one
    // breakpoint for it.
    for (const auto& [address, count] : swBreakpoints_) core_.removeBreakpoint(address);
    for (const auto& [address, count] : hwBreakpoints_) core_.removeBreakpoint(address);
    for (const auto& [address, length, kind] : watchpoints_) core_.removeWatchpoint(address, length, kind);
    // Cleared only after the loops, which need the entries to tell the core what to remove.
    // Without this a later z packet would act on breakpoints that are already gone.
    swBreakpoints_.clear();
    hwBreakpoints_.clear();
    watchpoints_.clear();
}

}  // namespace tdr71x::gdb
