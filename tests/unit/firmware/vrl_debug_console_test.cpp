// The debug console over the whole serial stack and the device model, down to
// what the terminal shows and what is typed at it.
#include "vrl_debug_console.h"

#include <gtest/gtest.h>

#include <string>

#include "console_fixture.h"
#include "device_registers.h"
#include "serial_manager.h"

namespace tdr71x::test {
namespace {

using model::FrameFault;

// Runs the console's calls as firmware and judges them from both ends: the value a call returns,
// and the bytes the terminal receives or types. Most tests begin with open(), which brings the
// console up on LPUART0, and call settle so that the line finishes before they look at the
// terminal. Tests of silence count LPUART0 accesses or expect an empty terminal. The console's
// handles are global state: a set-up that fails its check clears them, while an unsupported port
// type leaves them as they were.
class DebugConsole : public ConsoleFixture {
protected:
    void open() {
        status_t status = -1;
        runFirmware([&] { status = DbgConsole_Init(0, 115200, kSerialPort_Uart, 48'000'000); });
        ASSERT_EQ(status, kStatus_Success);
        ASSERT_NE(g_serialHandle, nullptr);
    }
    // The text goes through "%s", so percent signs in it are not taken as formats. The result
    // starts at -2 because -1 is a real answer, the one for a failed send.
    int print(const std::string& text) {
        int result = -2;
        runFirmware([&] { result = DbgConsole_Printf("%s", text.c_str()); });
        return result;
    }
    int getchar() {
        int ch = -2;
        runFirmware([&] { ch = DbgConsole_Getchar(); });
        return ch;
    }
    // Matches on the 4 KB page of the address, which works because the BAUD register sits at the
    // start of the LPUART0 page. The count covers the whole log, so a test that opened the console
    // has to compare with an earlier count.
    std::size_t lpuartAccesses() {
        std::size_t n = 0;
        for (const model::Access& a : device.accessLog().entries()) n += (a.address & 0xFFFFF000U) == reg::LPUART0_BAUD;
        return n;
    }
};

TEST_F(DebugConsole, PrintfBeforeInitReturnsZeroAndSendsNothing) {
    EXPECT_EQ(print("early"), 0);
    EXPECT_EQ(lpuartAccesses(), 0U);
}

TEST_F(DebugConsole, InitOfADeviceTypeWithoutAPortChangesNothing) {
    for (const int type : {2, 3, 4, 0, 200}) {
        status_t status = -1;
        runFirmware([&] { status = DbgConsole_Init(0, 115200, static_cast<serial_port_type_t>(type), 48'000'000); });
        EXPECT_EQ(status, 13601) << type;
    }
    EXPECT_EQ(print("still not ready"), 0);
    EXPECT_EQ(lpuartAccesses(), 0U);

    open();
    status_t status = -1;
    runFirmware([&] { status = DbgConsole_Init(0, 115200, kSerialPort_Swo, 48'000'000); });
    EXPECT_EQ(status, 13601);
    // The unsupported type is refused before the handles are touched, so the console opened above
    // still sends all 5 characters.
    EXPECT_EQ(print("ready"), 5) << "a ready console stays ready";
}

TEST_F(DebugConsole, InitOpensLpuart0At115200EightNoneOne) {
    open();
    // The low 13 is the baud divisor and 0x1F an oversampling of 32: 48 MHz / (32 * 13) is about
    // 115,385 baud, 0.16 % above the nominal rate. In CTRL below, the two set bits enable the
    // transmitter and the receiver; zeros elsewhere leave eight data bits and no parity.
    EXPECT_EQ(peek(reg::LPUART0_BAUD, 4), 0x1F00000DU);
    EXPECT_EQ(peek(reg::LPUART0_CTRL, 4), 0x000C0000U);
}

TEST_F(DebugConsole, PrintfReachesTheTerminalByteForByteAndTypedBytesComeBack) {
    open();
    EXPECT_EQ(print("slcd low power example.\r\n"), 25);
    // Starts at 0 to show that a NUL from "%c" is sent like any character and does not end the
    // text.
    runFirmware([] {
        for (int c = 0; c < 256; ++c) (void)DbgConsole_Printf("%c", c);
    });
    settle();
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    EXPECT_EQ(terminal.text(), "slcd low power example.\r\n" + everyByte);
    for (const model::TerminalByte& b : terminal.received()) ASSERT_TRUE(b.clean());

    typeLater("7");
    EXPECT_EQ(getchar(), '7');
    typeLater(0xFF, FrameFault::None);
    // A signed read would turn 0xFF into -1.
    EXPECT_EQ(getchar(), 255) << "read without sign";
}

TEST_F(DebugConsole, LongTextsGoOutIn127CharacterChunksAndPrintfReturnsTheLastOnesLength) {
    open();
    struct Case {
        std::size_t length;
        int result;
    };
    // The result is the length of the last chunk, not of the text: 300 is 127 + 127 + 46 and gives
    // 46, 128 gives 1, and 254 ends on a full chunk and gives 127.
    for (const Case c : {Case{1, 1}, Case{127, 127}, Case{128, 1}, Case{254, 127}, Case{300, 46}}) {
        SCOPED_TRACE(c.length);
        terminal.clearReceived();
        std::string text;
        // The pattern repeats after 90 characters, which does not divide 127, so neighbouring
        // chunks start differently and a lost, doubled or swapped one shows.
        for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('!' + i % 90));
        EXPECT_EQ(print(text), c.result);
        settle(40e-3);
        EXPECT_EQ(terminal.text(), text);
    }
    // A fill is characters like any other.
    int result = 0;
    runFirmware([&] { result = DbgConsole_Printf("%300s", "end"); });
    EXPECT_EQ(result, 46);
}

// The console's manager set up again as a port type without a port (its
// handles still link to it): every send fails, and Printf says so for the
// last one, whatever came before it.
TEST_F(DebugConsole, PrintfReturnsMinusOneWhenItsLastSendFails) {
    open();
    runFirmware([] {
        serial_manager_config_t config{};
        config.type = kSerialPort_Swo;
        (void)SerialManager_Init(g_serialHandle, &config);
    });
    for (const std::size_t length : {std::size_t{1}, std::size_t{127}, std::size_t{300}}) {
        SCOPED_TRACE(length);
        // 300 characters need three sends, the other lengths one; the answer is the same.
        EXPECT_EQ(print(std::string(length, 'x')), -1);
    }
    settle(40e-3);
    EXPECT_EQ(terminal.text(), "") << "nothing was sent";
}

TEST_F(DebugConsole, AnEmptyTextReturnsZeroWithoutASend) {
    open();
    // Taken after open(), whose own register accesses would otherwise be counted.
    const std::size_t before = lpuartAccesses();
    int results[3] = {-2, -2, -2};
    runFirmware([&] {
        results[0] = DbgConsole_Printf("");
        results[1] = DbgConsole_Printf("%s", "");
        // A null string prints as an empty one.
        results[2] = DbgConsole_Printf("%s", static_cast<const char*>(nullptr));
    });
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(lpuartAccesses(), before);
}

TEST_F(DebugConsole, GetcharAfterAReceiveErrorReturnsZeroAndPrintsNothing) {
    open();
    // The damaged byte is taken like any other; its framing error fails the next read.
    terminal.type('e', FrameFault::Framing);
    settle();
    EXPECT_EQ(getchar(), 'e');
    // Getchar turns the failed read into 0. That read also clears the error, or the 'a' below
    // could not be received.
    EXPECT_EQ(getchar(), 0);
    // An overrun fails a read the same way.
    terminal.type("ab");
    settle();
    // Nothing is read while both bytes arrive, so 'a' stays in the receiver and 'b' overruns.
    EXPECT_EQ(getchar(), 'a');
    EXPECT_EQ(getchar(), 0);
    settle();
    EXPECT_TRUE(terminal.received().empty()) << "no echo";

    int results[2] = {0, 0};
    uint8_t ch = 0;
    terminal.type('x', FrameFault::Noise);
    settle();
    runFirmware([&] {
        results[0] = DbgConsole_ReadCharacter(&ch);
        results[1] = DbgConsole_ReadCharacter(&ch);
    });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], -1);
    // The failed second read leaves the caller's byte as it was.
    EXPECT_EQ(ch, 'x');
}

TEST_F(DebugConsole, GetcharBeforeInitStopsAtTheManagersCheckWithoutAReport) {
    // The console's state outlives a test when several share a process: a
    // set-up that fails clears it, as a reset would.
    expectCheck([] { (void)DbgConsole_Init(0, 115200, kSerialPort_Uart, 1'000'000); },
                "kStatus_SerialManager_Success == status");
    // The cleared read handle is a valid address with zero content, so the call passes the
    // manager's checks on its arguments and stops at the link to the manager.
    expectCheck([] { (void)DbgConsole_Getchar(); }, "handle");
    EXPECT_EQ(core.failedCheck()->file, "component/serial_manager/serial_manager.cpp");
    settle();
    EXPECT_TRUE(terminal.received().empty());
}

// The second set-up runs over handles that are already open. Text arriving once and a typed byte
// coming back show that both directions were linked again.
TEST_F(DebugConsole, ASecondInitReopensBothHandles) {
    open();
    open();
    EXPECT_EQ(print("twice"), 5);
    typeLater("2");
    EXPECT_EQ(getchar(), '2');
    settle();
    EXPECT_EQ(terminal.text(), "twice");
}

TEST_F(DebugConsole, AFailedReinitStopsOnceWithoutReportingThroughTheClearedHandles) {
    open();
    // From 1 MHz the nearest whole divisors, 8 and 9, give 125,000 and 111,111 baud, too far from
    // 115,200 for the LPUART to accept.
    expectCheck([] { (void)DbgConsole_Init(0, 115200, kSerialPort_Uart, 1'000'000); },
                "kStatus_SerialManager_Success == status");
    EXPECT_EQ(core.failedCheck()->file, "utilities/vrl_debug_console.cpp");
    // With the handle null, the report's own Printf returns without sending. Using half-made
    // handles would fail a second check inside the first.
    EXPECT_EQ(g_serialHandle, nullptr) << "the console is not ready while it is set up";
    settle();
    EXPECT_TRUE(terminal.received().empty());
}

}  // namespace
}  // namespace tdr71x::test
