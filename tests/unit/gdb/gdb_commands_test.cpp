// The remote protocol's commands on the emulated core: queries, the target
// description, registers, memory as a debugger must see it, breakpoints and
// watchpoints, and the stop replies GDB expects.
#include "gdb_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "device_registers.h"
#include "programs.h"
#include "rsp_codec.h"

namespace tdr71x::gdb {
namespace {

namespace reg = tdr71x::test::reg;

using emu::HaltReason;
using emu::Reg;
using Action = GdbCommands::Action;

// COUNTFLAG in SysTick's control register: set when the counter reaches zero, cleared when the
// core reads the register. That makes it a good probe for reads with side effects.
constexpr std::uint32_t kCountFlag = 1U << 16;

// Formats an address as packets carry it: hexadecimal without 0x or leading zeros, so 0x1FFFE000
// becomes 1fffe000. Eight digits and the terminating NUL fill the nine characters exactly.
std::string hexAddress(std::uint32_t address) {
    char text[9];
    std::snprintf(text, sizeof text, "%x", address);
    return text;
}

// A device, the test program, a core and the command layer, wired together. The member order
// matters: the core is built on the device and the commands on the core, and members are
// constructed in the order they are declared.
struct Board {
    model::Device device;
    emu::FirmwareImage image;
    emu::EmuCore core;
    GdbCommands commands;

    explicit Board(emu::EmuCore::Options options = {}, RunControls controls = {})
        : image(emu::FirmwareImage::load(test::programPath("debuggee"))), core(device, options),
          commands(core, nullptr, std::move(controls)) {
        // The image is loaded before the reset, because the reset takes the stack pointer and the
        // start address from the vector table in it.
        core.load(image);
        core.reset();
        device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as a start-up leaves it
    }

    // Throws for an unknown name instead of returning 0, since 0 is a valid flash address and a
    // misspelt label would otherwise give a puzzling failure later.
    std::uint32_t at(std::string_view name) const {
        const emu::Symbol* s = image.symbol(name);
        if (!s) throw std::logic_error("the program has no symbol " + std::string(name));
        return s->address;
    }
    // For packets that are just answered. Those that resume the core or end the session have
    // another action and go to commands.handle directly. A wrong action is recorded and the test
    // goes on.
    std::string reply(std::string_view packet) {
        const GdbCommands::Outcome outcome = commands.handle(packet);
        EXPECT_EQ(outcome.action, Action::Reply) << packet;
        return outcome.reply;
    }
    std::string hex(std::string_view name) const { return hexAddress(at(name)); }
    // Runs to the next halt, at most a thousand instructions.
    emu::Halt run() {
        // The limit lets a breakpoint that fails to trigger end the run instead of hanging it.
        // Tests also use InstructionLimit as proof that nothing stopped the core.
        emu::RunLimits limits;
        limits.instructions = 1000;
        return core.run(limits);
    }
};

TEST(GdbCommands, QueriesAndMalformedPacketsAreAnsweredAsGdbExpects) {
    Board board;
    // All packets go to one board in turn. Numbers are hexadecimal: p15 asks for register 21, one
    // past the last, and nine digits do not fit a 32-bit length. An M packet whose data is shorter
    // than its announced length is refused, as 2:00 shows.
    const struct {
        const char* packet;
        const char* reply;
    } cases[] = {
        {"qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm",
         "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+;"
         "QStartNoAckMode+"},
        {"qAttached", "1"},
        {"qC", "QC1"},
        {"qfThreadInfo", "m1"},
        {"qsThreadInfo", "l"},
        {"qOffsets", "Text=0;Data=0;Bss=0"},
        {"qSymbol::", "OK"},
        {"Hg0", "OK"},
        {"Hc-1", "OK"},
        {"T1", "OK"},
        {"vCont?", "vCont;c;C;s;S"},
        // Unknown packets get the empty reply: GDB then does without them.
        {"vMustReplyEmpty", ""},
        {"qTStatus", ""},
        {"qNoSuchQuery", ""},
        {"Z9,1000,4", ""},
        // A restart needs extended mode ('!', see GdbServer.ExtendedMode...).
        {"vRun;", "E01"},
        {"vAttach;1", "E01"},
        // Malformed arguments are errors.
        {"m", "E02"},
        {"mzz,4", "E02"},
        {"m100", "E02"},
        {"m100,", "E02"},
        {"m1,123456789", "E02"},
        {"p15", "E02"},
        {"pzz", "E02"},
        {"P3=1234", "E02"},
        {"P3", "E02"},
        {"G0000", "E02"},
        {"M1fffe000,2:00", "E02"},
        {"M1fffe000,1:zz", "E02"},
        {"X1fffe000,2:a", "E02"},
        {"Z0,zz,2", "E02"},
        {"Z0", "E02"},
        {"vCont;t", "E02"},
        {"vCont;c:2", "E02"},
        {"qXfer:features:read:target.xml:zz", "E02"},
        {"qXfer:features:read:other.xml:0,10", "E04"},
    };
    for (const auto& c : cases) EXPECT_EQ(board.reply(c.packet), c.reply) << c.packet;
    EXPECT_FALSE(board.commands.noAck());
    EXPECT_EQ(board.reply("QStartNoAckMode"), "OK");
    EXPECT_TRUE(board.commands.noAck());
    // The no-acknowledgement mode belongs to one connection. If it outlived the client, the next
    // one would wait for acknowledgements that are not sent.
    board.commands.newSession();
    EXPECT_FALSE(board.commands.noAck()) << "acknowledgements are on again for the next client";
}

TEST(GdbCommands, TheTargetDescriptionReadInPiecesNamesTheRegistersInPacketOrder) {
    Board board;
    std::string xml;
    // Bounds the loop at 100 pieces of 0x40 bytes, so a server that does not mark its last piece
    // fails the test instead of hanging it.
    for (int guard = 0; guard < 100; ++guard) {
        char request[64];
        // The offset is the length of what has arrived so far. A piece starts with m when more
        // follows and with l when it is the last; the letter is not part of the text.
        std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,40", xml.size());
        const std::string piece = board.reply(request);
        ASSERT_FALSE(piece.empty());
        ASSERT_TRUE(piece[0] == 'm' || piece[0] == 'l') << piece;
        xml += piece.substr(1);
        if (piece[0] == 'l') break;
    }
    EXPECT_EQ(xml, targetDescription());
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos);

    // 'g' sends the registers in emu::Reg order: the description must number them so.
    const auto attribute = [&](std::size_t from, std::string_view name) {
        const std::size_t start = xml.find(std::string(name) + "=\"", from) + name.size() + 2;
        return xml.substr(start, xml.find('"', start) - start);
    };
    std::vector<std::string> names;
    for (std::size_t at = xml.find("<reg "); at != std::string::npos; at = xml.find("<reg ", at + 1)) {
        names.push_back(attribute(at, "name"));
        EXPECT_EQ(attribute(at, "bitsize"), "32") << names.back();
        // names already holds the current register, so its number is the size less one, counting
        // from 0.
        EXPECT_EQ(attribute(at, "regnum"), std::to_string(names.size() - 1)) << names.back();
    }
    ASSERT_EQ(names.size(), emu::kRegCount);
    // The names are compared with the emulator's own, index by index. Reordering emu::Reg without
    // the description would make GDB show values under the wrong names.
    for (std::size_t i = 0; i < emu::kRegCount; ++i) EXPECT_EQ(names[i], emu::toString(static_cast<Reg>(i)));
    EXPECT_EQ(board.reply("qXfer:features:read:target.xml:10000,40"), "l") << "past the end";
}

TEST(GdbCommands, RegistersAreReadAndWrittenInTargetByteOrder) {
    Board board;
    const std::string all = board.reply("g");
    // Each register is 32 bits, sent as eight hex digits, so register n starts at digit 8 * n.
    ASSERT_EQ(all.size(), 8 * emu::kRegCount);
    // The bytes 00 60 00 20, lowest first, are 0x20006000, the address just past the end of RAM.
    EXPECT_EQ(all.substr(8 * 13, 8), "00600020") << "sp from the vector table";
    EXPECT_EQ(wordFromHex(all.substr(8 * 15, 8)), board.at("reset_handler"));
    EXPECT_EQ(all.substr(8 * 16, 8), "00000001") << "xpsr: Thumb";

    // The least significant byte comes first: 78 56 34 12 is 0x12345678. Register numbers are
    // hexadecimal too, so p14 below is register 20.
    EXPECT_EQ(board.reply("P3=78563412"), "OK");
    EXPECT_EQ(board.core.reg(Reg::R3), 0x12345678U);
    EXPECT_EQ(board.reply("p3"), "78563412");
    EXPECT_EQ(board.reply("p14"), "00000000") << "control, the last one";

    // G replaces the whole set, so the test takes the current one and changes just r0 and pc. R3,
    // written before, has to come back unchanged.
    std::string changed = board.reply("g");
    changed.replace(0, 8, "efbeadde");
    changed.replace(8 * 15, 8, wordToHex(board.at("idle")));
    EXPECT_EQ(board.reply("G" + changed), "OK");
    EXPECT_EQ(board.core.reg(Reg::R0), 0xDEADBEEFU);
    EXPECT_EQ(board.core.reg(Reg::Pc), board.at("idle"));
    EXPECT_EQ(board.core.reg(Reg::R3), 0x12345678U);
}

TEST(GdbCommands, MemoryIsReadAsADebuggerMustAndWrittenWhereTheCoreCan) {
    Board board;
    EXPECT_EQ(board.reply("m0,4"), "00600020") << "flash: the initial stack pointer";

    // The data are bytes in address order, so 11 22 33 44 reads back as the little-endian word
    // 0x44332211.
    EXPECT_EQ(board.reply("M1fffe000,4:11223344"), "OK");
    EXPECT_EQ(board.core.readWord(0x1FFFE000U), 0x44332211U);
    EXPECT_EQ(board.reply("X1fffe004,3:}#$"), "OK") << "binary data arrives unescaped";
    EXPECT_EQ(board.reply("m1fffe004,3"), "7d2324");
    EXPECT_EQ(board.reply("X1fffe000,0:"), "OK") << "GDB's probe for X";

    // Nothing decodes there; a read that runs off the end of RAM gets what there is.
    EXPECT_EQ(board.reply("m60000000,4"), "E01");
    EXPECT_EQ(board.reply("m40047004,4"), "E01") << "a hole in SIM";
    // RAM ends at 0x20006000, which leaves two bytes from 0x20005FFE: four hex digits instead of
    // eight. A short reply tells GDB how far the read got.
    EXPECT_EQ(board.reply("m20005ffe,4"), board.reply("m20005ffe,2"));
    EXPECT_EQ(board.reply("m20005ffe,4").size(), 4U);
    EXPECT_EQ(board.reply("mfffffffe,8"), "E01") << "no wrap past the top of the address space";
    EXPECT_EQ(board.reply("M60000000,1:00"), "E01");
    EXPECT_EQ(board.reply("Mfffffffe,4:00000000"), "E01");
    EXPECT_EQ(board.reply("M40048039,2:0000"), "E01") << "half a register";
    // 0x800 bytes would need 4096 digits. The framing of a packet takes four characters, the
    // dollar sign, the hash and two checksum digits, so the reply stops at kPacketSize less 4.
    EXPECT_EQ(board.reply("m0,800").size(), GdbCommands::kPacketSize - 4) << "as much as a reply holds";

    // SysTick COUNTFLAG clears when the core reads CTRL; the debugger's read leaves it.
    board.device.write(reg::SYST_LOAD, 4, 99);
    board.device.write(reg::SYST_CTRL, 4, 5);
    board.device.runCycles(150);
    const std::size_t logged = board.device.accessLog().size();
    const std::string ctrl = board.reply("me000e010,4");
    // The fallbacks are chosen so that an unreadable reply fails: 0 here, where the flag must be
    // set, and all ones further down, where it must be clear.
    EXPECT_EQ(wordFromHex(ctrl).value_or(0) & kCountFlag, kCountFlag);
    EXPECT_EQ(board.reply("me000e010,4"), ctrl) << "read again: still set";
    EXPECT_EQ(board.device.accessLog().size(), logged) << "the debugger's reads do not reach the bus";
    // This read goes over the bus as the core's would. It still returns the flag and clears it in
    // doing so, which the debugger's next read then shows.
    EXPECT_EQ(board.device.read(reg::SYST_CTRL, 4).value & kCountFlag, kCountFlag);
    EXPECT_EQ(wordFromHex(board.reply("me000e010,4")).value_or(~0U) & kCountFlag, 0U) << "the core's read cleared it";
}

TEST(GdbCommands, BreakpointsOfBothKindsShareTheCoresAddressBreakpoint) {
    Board board;
    const std::string store = board.hex("count_store");
    EXPECT_EQ(board.reply("Z0," + store + ",2"), "OK");
    emu::Halt halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::AddressBreakpoint) << halt.describe();
    // Signal 05 is SIGTRAP. The registers sent along are 0d sp, 0e lr and 0f pc, numbered in
    // hexadecimal, which spares GDB a separate request for them.
    EXPECT_EQ(board.commands.stop(halt, StopCause::Halt).reply,
              "T05swbreak:;0d:00600020;0e:ffffffff;0f:" + wordToHex(board.at("count_store")) + ";thread:1;");
    // GDB can ask again with ? after a stop, and it must get the same text as the first time.
    EXPECT_EQ(board.commands.lastStop(), board.reply("?"));

    // Both kinds now sit on one address. Removing the software one must not take the core's
    // breakpoint away while the hardware one still needs it, and the stop is then reported as
    // hwbreak.
    EXPECT_EQ(board.reply("Z1," + store + ",2"), "OK");
    EXPECT_EQ(board.reply("z0," + store + ",2"), "OK");
    halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::AddressBreakpoint) << "the hardware one is still there";
    EXPECT_NE(board.commands.stop(halt, StopCause::Halt).reply.find("T05hwbreak:;"), std::string::npos);

    EXPECT_EQ(board.reply("z1," + store + ",2"), "OK");
    EXPECT_EQ(board.reply("z1," + store + ",2"), "OK") << "removing what is not there";
    EXPECT_EQ(board.run().reason, HaltReason::InstructionLimit);

    EXPECT_EQ(board.reply("Z0," + store + ",2"), "OK");
    // A breakpoint is left set on purpose here: releaseAll has to remove it, or the core would go
    // on stopping for a debugger that has gone.
    board.commands.releaseAll();
    EXPECT_EQ(board.run().reason, HaltReason::InstructionLimit) << "released";
}

// The core halts at the accessing instruction, before the access: GDB on
// Arm steps over it with the watchpoints out, then shows the old and the new value.
TEST(GdbCommands, WatchpointsOnRamAndOnPeripheralRegistersStopAtTheAccessWithTheirKindAndAddress) {
    Board board;  // one for all: Unicorn takes long to set up its first memory hook
    const std::string counter = board.hex("counter");
    const std::string copc = hexAddress(reg::SIM_COPC);
    // The packets are stored without their first letter, so one string both sets the watchpoint
    // with Z and removes it with z. The digit picks the kind: 2 for writes, 3 for reads, 4 for
    // both.
    const struct {
        std::string packet;
        const char* reason;
        const char* at;  // the accessing instruction: a label, plus `offset`
        std::uint32_t offset;
    } cases[] = {
        {"2," + counter + ",4", "watch", "count_store", 0},  // the STR
        {"3," + counter + ",4", "rwatch", "count_loop", 0},  // the LDR
        {"4," + counter + ",4", "awatch", "count_loop", 0},  // the LDR comes first
        {"2," + copc + ",4", "watch", "reset_handler", 4},   // the store that stops the watchdog
        {"4," + copc + ",1", "awatch", "reset_handler", 4},  // a byte of the register
    };
    for (const auto& c : cases) {
        // Back to the start for each row, because the store to COPC is in the reset handler and is
        // passed once.
        board.core.setReg(Reg::Pc, board.at("reset_handler"));
        EXPECT_EQ(board.reply("Z" + c.packet), "OK") << c.packet;
        const emu::Halt halt = board.run();
        ASSERT_EQ(halt.reason, HaltReason::Watchpoint) << c.packet << ": " << halt.describe();
        // The pc is that of the accessing instruction itself, not the one after it.
        EXPECT_EQ(halt.registers[Reg::Pc], board.at(c.at) + c.offset) << c.packet;
        const std::string reply = board.commands.stop(halt, StopCause::Halt).reply;
        EXPECT_EQ(reply.substr(0, 3), "T05") << c.packet;
        // Cuts the address out of the packet: it starts after the kind digit and its comma and
        // runs to the next comma. The reply must repeat it in this form.
        const std::string address = c.packet.substr(2, c.packet.find(',', 2) - 2);
        EXPECT_NE(reply.find(std::string(c.reason) + ":" + address + ";"), std::string::npos) << reply;
        EXPECT_EQ(board.reply("z" + c.packet), "OK");
        EXPECT_EQ(board.run().reason, HaltReason::InstructionLimit) << c.packet << " removed";
    }
    // Beyond RAM, watchpoints are accepted on peripheral registers. Unmapped addresses, flash and
    // a length of zero get E03.
    EXPECT_EQ(board.reply("Z2,e000e010,4"), "OK") << "SysTick's CSR: a peripheral register";
    EXPECT_EQ(board.reply("z2,e000e010,4"), "OK");
    EXPECT_EQ(board.reply("Z2,60000000,4"), "E03") << "nothing there";
    EXPECT_EQ(board.reply("Z3,0,4"), "E03") << "flash";
    EXPECT_EQ(board.reply("Z2," + counter + ",0"), "E03");
    // The same watchpoint is set sixteen times and each copy counts. The seventeenth is refused,
    // and a removal makes room for one more, of another kind.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(board.reply("Z3," + counter + ",4"), "OK") << i;
    EXPECT_EQ(board.reply("Z3," + counter + ",4"), "E03") << "sixteen are enough";
    EXPECT_EQ(board.reply("z3," + counter + ",4"), "OK");
    EXPECT_EQ(board.reply("Z2," + counter + ",4"), "OK");
}

TEST(GdbCommands, StopRepliesTellGdbWhyTheCoreStopped) {
    emu::EmuCore::Options options;
    // With this option the core halts at a fault and reports it, which the bad_load part below
    // relies on.
    options.haltOnFault = true;
    Board board(options);

    // The pc is put straight on the label, so the failing code runs without the program having to
    // reach it.
    board.core.setReg(Reg::Pc, board.at("check_failed"));
    emu::Halt halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::Breakpoint) << halt.describe();
    StopReport stop = board.commands.stop(halt, StopCause::Halt);
    // The character after T05 is the start of 0d, the stack pointer. A stop at one of GDB's own
    // breakpoints would have swbreak or hwbreak there.
    EXPECT_EQ(stop.reply.substr(0, 4), "T050") << "SIGTRAP, and no breakpoint of GDB's: " << stop.reply;
    ASSERT_EQ(stop.console.size(), 1U);
    EXPECT_NE(stop.console[0].find("bkpt #0 at"), std::string::npos) << stop.console[0];
    EXPECT_NE(stop.console[0].find("(__aeabi_assert)"), std::string::npos) << stop.console[0];
    EXPECT_NE(stop.console[0].find("a check failed: \"x\" at main.cpp:7\n"), std::string::npos) << stop.console[0];

    board.core.setReg(Reg::Pc, board.at("bad_load"));
    halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::Fault) << halt.describe();
    stop = board.commands.stop(halt, StopCause::Halt);
    // 0b is 11, the number of SIGSEGV. The console text adds what the signal cannot carry: the
    // address accessed and the instruction as a symbol with its offset.
    EXPECT_EQ(stop.reply.substr(0, 3), "T0b") << "SIGSEGV";
    ASSERT_EQ(stop.console.size(), 1U);
    EXPECT_EQ(stop.console[0].substr(0, 7), "fault: ") << stop.console[0];
    EXPECT_NE(stop.console[0].find("0x60000000"), std::string::npos) << stop.console[0];
    EXPECT_NE(stop.console[0].find("(bad_load+0x2)"), std::string::npos) << stop.console[0];

    const emu::Halt now = board.run();
    // Here the fault comes as a separate argument and the halt is a later one. The cause given by
    // the caller decides the signal and the text.
    stop = board.commands.stop(now, StopCause::Fault, halt.fault);
    EXPECT_EQ(stop.reply.substr(0, 3), "T0b");
    ASSERT_EQ(stop.console.size(), 1U);
    EXPECT_EQ(stop.console[0].substr(0, 11), "HardFault: ");

    // The same halt gives different signals for different causes: 02 for an interrupt from the
    // user, 05 for a client that has just attached.
    EXPECT_EQ(board.commands.stop(now, StopCause::Interrupt).reply.substr(0, 4), "T020") << "SIGINT";
    EXPECT_EQ(board.commands.stop(now, StopCause::Attach).reply.substr(0, 4), "T050");

    board.core.setReg(Reg::Pc, board.at("idle"));
    // No limit is set, so the run has to end by itself when the core goes to sleep.
    ASSERT_EQ(board.core.run(emu::RunLimits{}).reason, HaltReason::Idle);
    stop = board.commands.stop(now, StopCause::Interrupt);
    ASSERT_EQ(stop.console.size(), 1U);
    EXPECT_EQ(stop.console[0], "the core sleeps (SLEEP)\n");
}

TEST(GdbCommands, ResumingMayStartElsewhereAndDetachOrKillEndTheSession) {
    Board board;
    const std::string idle = board.hex("idle");
    // For a resume, movesPc tells whether the packet names an address to start from. In
    // vCont;s:1;c the step for thread 1 wins over the default action behind it, since 1 is the
    // thread this board reports.
    const struct {
        std::string packet;
        Action action;
        bool movesPc;
    } cases[] = {
        {"c", Action::Continue, false},
        {"c" + idle, Action::Continue, true},
        {"s", Action::Step, false},
        {"s" + idle, Action::Step, true},
        {"C05", Action::Continue, false},
        {"S05;" + idle, Action::Step, true},
        {"vCont;c", Action::Continue, false},
        {"vCont;s:1;c", Action::Step, false},
        {"vCont;c:-1", Action::Continue, false},
        {"vCont;S05", Action::Step, false},
        {"D", Action::Detach, false},
        {"D;1", Action::Detach, false},
        {"k", Action::Kill, false},
        {"vKill;1", Action::Kill, false},
    };
    for (const auto& c : cases) {
        // handle only says what to do and does not run the core, so the pc stays here unless the
        // packet moved it.
        board.core.setReg(Reg::Pc, board.at("reset_handler"));
        const GdbCommands::Outcome outcome = board.commands.handle(c.packet);
        EXPECT_EQ(outcome.action, c.action) << c.packet;
        EXPECT_EQ(board.core.reg(Reg::Pc), board.at(c.movesPc ? "idle" : "reset_handler")) << c.packet;
    }
    EXPECT_EQ(board.commands.handle("D").reply, "OK");
    // A bad address must be answered as an error. Resuming anyway would run the core from a place
    // the user did not ask for.
    EXPECT_EQ(board.reply("czz"), "E02");
}


// Reads an object of qXfer in pieces of `size` bytes, as GDB does.
std::string readInPieces(Board& board, std::string_view request, std::size_t size) {
    std::string text;
    for (int guard = 0; guard < 1000; ++guard) {
        char args[32];
        std::snprintf(args, sizeof args, "%zx,%zx", text.size(), size);
        const std::string piece = board.reply(std::string(request) + args);
        if (piece.empty() || (piece[0] != 'm' && piece[0] != 'l')) throw std::runtime_error("a bad piece: " + piece);
        text += piece.substr(1);
        if (piece[0] == 'l') return text;
    }
    throw std::runtime_error("the object never ends");
}

TEST(GdbCommands, TheMemoryMapDeclaresFlashWithItsSectorsRamAndThePeripherals) {
    Board board;
    // A small piece size forces several requests, so the joins between pieces are tested as well.
    const std::string xml = readInPieces(board, "qXfer:memory-map:read::", 0x30);
    EXPECT_EQ(xml, memoryMap());
    using Region = std::tuple<std::string, std::string, std::string>;  // type, start, length
    std::vector<Region> regions;
    // Not std::regex: GCC 12 warns inside it under the sanitizers.
    const auto attribute = [&](std::size_t at, std::string_view name) {
        const std::size_t start = xml.find(std::string(name) + "=\"", at) + name.size() + 2;
        return xml.substr(start, xml.find('"', start) - start);
    };
    for (std::size_t at = xml.find("<memory "); at != std::string::npos; at = xml.find("<memory ", at + 1))
        regions.emplace_back(attribute(at, "type"), attribute(at, "start"), attribute(at, "length"));
    // RAM is 32 KiB from 0x1FFFE000 to 0x20006000. The peripherals are declared as ram because the
    // map format has no type for registers, and GDB may refuse addresses the map leaves out.
    const std::vector<Region> expected = {
        {"flash", "0x0", "0x40000"},
        {"ram", "0x1fffe000", "0x8000"},
        {"ram", "0x40000000", "0x80000"},
        {"ram", "0xe000e000", "0x1000"},
    };
    EXPECT_EQ(regions, expected);
    EXPECT_NE(xml.find("<property name=\"blocksize\">0x400</property>"), std::string::npos) << "the sector size";
    // 0x2000 lies beyond the text, and the bare l tells GDB that it has everything.
    EXPECT_EQ(board.reply("qXfer:memory-map:read::2000,10"), "l") << "past the end";
    EXPECT_EQ(board.reply("qXfer:memory-map:read::zz"), "E02");
}

TEST(GdbCommands, GdbsLoadErasesWholeSectorsAndWritesFlash) {
    Board board;
    // The order counts: sector 0x400 is erased and written first, and the refused packets after it
    // must leave it alone. 3fc00,800 starts in the last sector but would run to 0x40400. The ab
    // after 3ffff: is two raw bytes, not hex, so the second would fall past the end of flash.
    const struct {
        std::string packet;
        const char* reply;
    } cases[] = {
        {"vFlashErase:400,400", "OK"},
        {"vFlashWrite:400:\x01\x02}\x03", "OK"},  // binary, the escapes undone by the decoder
        {"vFlashDone", "OK"},
        {"vFlashErase:401,400", "E01"},       // not at a sector
        {"vFlashErase:400,200", "E01"},       // half a sector
        {"vFlashErase:3fc00,800", "E01"},     // past the end of flash
        {"vFlashErase:1fffe000,400", "E01"},  // RAM is no flash
        {"vFlashErase:400", "E02"},
        {"vFlashWrite:3ffff:ab", "E01"},
        {"vFlashWrite:zz:ab", "E02"},
        {"vFlashWrite:400", "E02"},
        {"vFlashSomething", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(board.reply(c.packet), c.reply) << c.packet;
    // Four bytes were written, 7d being the closing brace. The two after them still read ff, the
    // erased state.
    EXPECT_EQ(board.reply("m400,6"), "01027d03ffff") << "written, then the erased rest";
    // The last word of the sector from 0x400 to 0x7FF, far from the bytes written.
    EXPECT_EQ(board.reply("m7fc,4"), "ffffffff") << "the whole sector erased";
    EXPECT_EQ(board.reply("m0,4"), "00600020") << "the sector before untouched";
}

// A monitor command: its reply and its console text.
struct MonitorAnswer {
    Action action;
    std::string reply;
    std::string console;
};
// GDB sends the text of a monitor command in hex behind qRcmd. The console pieces are joined so
// that a test can search them as one text. handle is used and not Board::reply, because halt and
// reset run answer with other actions.
MonitorAnswer monitor(Board& board, std::string_view command) {
    const GdbCommands::Outcome outcome = board.commands.handle("qRcmd," + toHex(command));
    std::string console;
    for (const std::string& text : outcome.console) console += text;
    return {outcome.action, outcome.reply, console};
}

TEST(GdbCommands, MonitorCommandsTellTheTimeThePaceTheEnergyAndTheRegisters) {
    std::vector<std::string> paces;
    RunControls controls;
    // Stands in for the run around the board: the last pace accepted is the current one, and an
    // empty list means nothing was set yet.
    controls.speed = [&] { return paces.empty() ? std::string("real time") : paces.back(); };
    controls.setSpeed = [&](std::string_view word) {
        // The refusal is an exception. The command layer has to turn it into E02 and show its
        // message, as the row with sideways checks.
        if (word == "sideways") throw std::invalid_argument("not a speed");
        paces.emplace_back(word);
        return std::string(word);
    };
    controls.energy = [] { return std::string("the energy table\n"); };
    Board board({}, controls);
    // The gate comes first, as the RTC's registers need its clock. 1234 is 0x4D2, the value the
    // listing of TAR must show.
    board.device.write(reg::SIM_SCGC6, 4, 1U << 29);  // the RTC's clock gate
    board.device.write(reg::RTC_TAR, 4, 1234);
    board.device.write(reg::SYST_LOAD, 4, 99);
    board.device.write(reg::SYST_CTRL, 4, 5);
    // 150 cycles in 18.75 microseconds are 8 MHz, the figure the time command must print. They
    // also pass SysTick's zero once, which leaves COUNTFLAG set for the listings.
    board.device.runCycles(150);

    // The rows build on each other: speed shows real time until 2x is accepted, and catch reset
    // stays armed through the resets further down.
    const struct {
        const char* command;
        Action action;
        const char* reply;
        const char* console;  // a part of it
    } cases[] = {
        {"help", Action::Reply, "OK", "monitor catch reset"},
        {"time", Action::Reply, "OK", "virtual time 0.000 018 750 s: "},
        {"speed", Action::Reply, "OK", "the pace: real time"},
        {"speed 2x", Action::Reply, "OK", "the pace: 2x"},
        {"speed", Action::Reply, "OK", "the pace: 2x"},
        {"speed sideways", Action::Reply, "E02", "monitor speed: not a speed"},
        {"speed 1x 2x", Action::Reply, "E02", "unknown monitor command"},
        {"energy", Action::Reply, "OK", "the energy table"},
        {"info", Action::Reply, "OK", "  LPUART0 0x40054000-0x40054013\n"},
        {"info rtc", Action::Reply, "OK", "RTC at 0x4003D000 (clocked)\n"},
        {"info RTC", Action::Reply, "OK", "  TAR  0x4003D008  0x000004D2  TAR=1234\n"},
        {"info RTC", Action::Reply, "OK", "  LR   0x4003D018  0x000000FF  LRL=1 SRL=1 CRL=1 TCL=1\n"},  // no reserved bits
        {"info LPUART0", Action::Reply, "OK", "(clock gate closed: the core's accesses fault)"},
        {"info LCD", Action::Reply, "OK", "  WF8B[48..63]  0x40053050  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"},
        {"info SysTick", Action::Reply, "OK", "COUNTFLAG=1"},
        {"info SysTick", Action::Reply, "OK", "COUNTFLAG=1"},  // the listing's read cleared nothing
        {"info NOSUCH", Action::Reply, "E02", "no block \"NOSUCH\": monitor info lists them"},
        {"catch reset", Action::Reply, "OK", "the core stops at the next reset"},
        {"catch sideways", Action::Reply, "E02", "monitor catch takes reset or off"},
        {"halt", Action::Halt, "OK", "the core is halted at 0x"},
        {"reset init", Action::Reply, "OK", "reset: the core waits at its reset vector"},
        {"reset run", Action::RunFree, "OK", "reset: the core runs"},
        {"reset sideways", Action::Reply, "E02", "unknown monitor command \"reset sideways\""},
        {"", Action::Reply, "E02", "unknown monitor command \"\""},
    };
    for (const auto& c : cases) {
        const MonitorAnswer answer = monitor(board, c.command);
        EXPECT_EQ(answer.action, c.action) << c.command;
        EXPECT_EQ(answer.reply, c.reply) << c.command;
        EXPECT_NE(answer.console.find(c.console), std::string::npos) << c.command << ": " << answer.console;
    }
    // One entry: the refused word was not recorded, and the command with two words did not get as
    // far as setSpeed.
    EXPECT_EQ(paces, std::vector<std::string>{"2x"});
    // Taking the catch also disarms it. It is still armed here although monitor reset has run
    // twice since, so those resets did not use it up.
    EXPECT_TRUE(board.commands.takeResetCatch()) << "armed by catch reset";
    EXPECT_FALSE(board.commands.takeResetCatch()) << "spent by the reset it caught";
    EXPECT_EQ(monitor(board, "catch reset").reply, "OK");
    EXPECT_EQ(monitor(board, "catch off").reply, "OK");
    EXPECT_FALSE(board.commands.takeResetCatch());

    // Every line of a listing fits a terminal.
    for (const char* block : {"LPUART0", "SIM", "LCD", "MCG", "PORTA", "SCB"}) {
        const std::string text = monitor(board, std::string("info ") + block).console;
        // Walks the text line by line: end is the newline, and the next line starts one past it.
        for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            EXPECT_LE(end - at, 100U) << block << ": " << text.substr(at, end - at);
        }
    }
}

TEST(GdbCommands, MonitorCommandsOfABoardWithoutARunAroundItSaySo) {
    // Built with default controls, whose functions are empty. Calling an empty std::function
    // throws, so the commands have to notice this and answer with a text.
    Board board;
    for (const auto& [command, console] : {std::pair{"speed", "this board's pace is fixed"},
                                           {"speed 2x", "this board's pace is fixed"},
                                           {"energy", "no energy account on this board"}}) {
        const MonitorAnswer answer = monitor(board, command);
        EXPECT_EQ(answer.reply, "OK") << command;
        EXPECT_NE(answer.console.find(console), std::string::npos) << command << ": " << answer.console;
    }
}

// GDB's `run` is a kill and a run: the board resets for it once, not twice.
TEST(GdbCommands, ANewRunResetsTheBoardOnlyIfTheCoreIsNoLongerAsItsResetLeftIt) {
    Board board;
    int resets = 0;
    // Connected after the board is built, so the reset in its constructor is not counted.
    board.core.resetDone.connect([&](model::ResetKind) { ++resets; });
    // Switches to extended mode, without which vRun is answered with E01.
    EXPECT_EQ(board.reply("!"), "OK");
    board.commands.resetForNewRun();
    EXPECT_EQ(board.commands.handle("vRun;").reply.substr(0, 3), "T05");
    // The constructor also wrote to COPC after its reset, but straight to the device. That does
    // not count as a change by the debugger or the program.
    EXPECT_EQ(resets, 0) << "nothing ran since the fixture's reset";

    const struct {
        const char* what;
        // A change to make, with the number of resets expected afterwards. The row of the resume
        // does not run the core: handing out the action is enough to count as a change.
        std::function<void()> change;
        int resets;
    } cases[] = {
        {"nothing", [] {}, 0},
        {"a run", [&] { board.run(); }, 1},
        {"a register written", [&] { board.reply("P3=01000000"); }, 1},
        {"memory written", [&] { board.reply("M1fffe000,1:01"); }, 1},
        {"flash loaded", [&] { board.reply("vFlashErase:1000,400"); }, 1},
        {"a resume", [&] { board.commands.handle("c"); }, 1},
        {"a wake-up reset, which keeps the RTC",
         [&] {
             // This row expects two resets: the wake-up, counted when the core takes it, and the
             // one made for the new run, since a wake-up keeps state that a fresh start must not
             // have.
             board.device.reset(model::ResetKind::VllsWakeup);
             emu::RunLimits none;
             none.instructions = 0;  // the core takes the reset and stops at its vector
             board.core.run(none);
         },
         2},
    };
    for (const auto& c : cases) {
        resets = 0;
        c.change();
        board.commands.resetForNewRun();
        // The second call must find the board as the first one left it and do nothing; otherwise
        // the counts would be one higher.
        board.commands.resetForNewRun();
        EXPECT_EQ(resets, c.resets) << c.what;
        EXPECT_EQ(board.core.reg(Reg::Pc), board.at("reset_handler")) << c.what;
        // R3 was set to 1 by the row that writes a register, so a skipped reset would show here.
        EXPECT_EQ(board.core.reg(Reg::R3), 0U) << c.what;
    }
}

}  // namespace
}  // namespace tdr71x::gdb
