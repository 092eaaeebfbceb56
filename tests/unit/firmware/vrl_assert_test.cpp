// The report of a failed run-time check: the line the terminal shows, the
// relative file path, the halt at the breakpoint, and every check of the
// console stack with how it is triggered.
#include "vrl_assert.h"

#include <gtest/gtest.h>

#include <string>

#include "console_fixture.h"
#include "serial_manager.h"
#include "serial_port_uart.h"
#include "uart.h"
#include "vrl_lpuart.h"

namespace tdr71x::test {
namespace {

// Makes run-time checks fail inside simulated firmware and compares what comes out of it: the
// failed-check record the core keeps and the text that reaches the terminal. The fixture opens the
// debug console before a test body runs, because the report travels over that console. A test runs
// the failing code with core.run, expects a stop at a breakpoint, and calls settle before it reads
// the terminal. The table kChecks drives the last test, whose rows run in order against one shared
// console, so what a row leaves behind reaches the rows after it.
class FailedCheck : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // Starts at a value other than success, so a run that ends before the assignment cannot
        // pass. A fatal failure in SetUp makes the test framework skip the test body.
        status_t status = -1;
        runFirmware([&] { status = DbgConsole_Init(0, 115200, kSerialPort_Uart, 48'000'000); });
        ASSERT_EQ(status, kStatus_Success);
    }

    // Builds the expected text from its parts, including the blank between the last quote and the
    // newline. The line number is a parameter because tests take it from the recorded check
    // instead of fixing it here.
    static std::string reportOf(const std::string& expression, const std::string& file, int line) {
        return "ASSERT ERROR \" " + expression + " \": file \"" + file + "\" Line \"" + std::to_string(line) + "\" \n";
    }
};

TEST_F(FailedCheck, PrintsOneReportLineAndHaltsAtTheBreakpoint) {
    bool wentOn = false;
    const host::Stop stop = core.run([&] {
        // A valid pointer with a size of 0 passes the console's check on the pointer and fails the
        // one on the size.
        uint8_t byte = 0;
        (void)DbgConsole_SendDataReliable(&byte, 0);
        wentOn = true;
    });
    ASSERT_EQ(stop.reason, host::HaltReason::Breakpoint) << stop.describe();
    EXPECT_EQ(stop.breakpoint, 0U);
    EXPECT_FALSE(wentOn);

    // Has to be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(core.failedCheck().has_value());
    const host::FailedCheck& check = *core.failedCheck();
    EXPECT_EQ(check.expression, "0 != size");
    EXPECT_EQ(check.file, "utilities/vrl_debug_console.cpp") << "relative to the repository root";
    // The exact line moves with edits to the console source, so it is only required to be positive
    // here. The terminal text below must then show the same number.
    EXPECT_GT(check.line, 0);
    settle();
    EXPECT_EQ(terminal.text(), reportOf("0 != size", "utilities/vrl_debug_console.cpp", check.line));
}

// Calls the assert handler directly and compares with a literal, so a mistake in reportOf could
// not hide a wrong format.
TEST_F(FailedCheck, TheReportHasExactlyTheFormatsCharacters) {
    const host::Stop stop = core.run([] { __aeabi_assert("a == b", "dir/file.cpp", 1234); });
    EXPECT_EQ(stop.reason, host::HaltReason::Breakpoint);
    settle();
    EXPECT_EQ(terminal.text(), "ASSERT ERROR \" a == b \": file \"dir/file.cpp\" Line \"1234\" \n");
}

// The report is 242 characters: 200 for the expression and 42 for the fixed text, file and line.
// The console sends it as chunks of 127 and 115. At 115200 baud and ten bits a character that is
// about 21 ms on the line, within the 40e-3 given to settle.
TEST_F(FailedCheck, AReportLongerThanAChunkArrivesWhole) {
    const std::string expression(200, 'e');
    const host::Stop stop = core.run([&] { __aeabi_assert(expression.c_str(), "f.cpp", 1); });
    EXPECT_EQ(stop.reason, host::HaltReason::Breakpoint);
    settle(40e-3);
    EXPECT_EQ(terminal.text(), reportOf(expression, "f.cpp", 1));
}

// Memory for handles the checks look at before they would use it.
alignas(8) uint8_t g_memory[64];
// Stands for a handle that exists but was never opened: it passes the null check, and its zero
// content then fails the manager's inner "handle" check. It has to stay zero for those rows to
// hold.
alignas(8) uint8_t g_zeroed[64];
// Gives rows a valid buffer address, so that the check on the length or the handle is the one that
// fails.
uint8_t g_byte;

void* memory() { return g_memory; }
// Starts from the driver's defaults and changes the rate alone; a rate of 0 trips the baud check.
// The object is static, so a later call overwrites what an earlier one returned.
lpuart_config_t* lpuartConfig(uint32_t baud) {
    static lpuart_config_t c;
    LPUART_GetDefaultConfig(&c);
    c.baudRate_Bps = baud;
    return &c;
}
// Valid apart from the instance the caller picks. The adapter's table has two entries, so 2 is the
// first value out of range and 255 the largest a uint8_t holds.
hal_uart_config_t* halConfig(uint8_t instance) {
    static hal_uart_config_t c;
    c = hal_uart_config_t{48'000'000, 115200, kHAL_UartParityDisabled, kHAL_UartOneStopBit, 1, 1, instance};
    return &c;
}
serial_port_uart_config_t* portConfig() {
    static serial_port_uart_config_t c{48'000'000, 115200, kSerialManager_UartParityDisabled,
                                       kSerialManager_UartOneStopBit, 0, 1, 1};
    return &c;
}
// A usable configuration, so that SerialManager_Init gets past its "config" check and fails on the
// null handle.
serial_manager_config_t* managerConfig() {
    static serial_manager_config_t c{nullptr, 0, kSerialPort_Uart, portConfig()};
    return &c;
}
// The adapter reads its instance from the start of the handle, so a first byte of 2 fails the
// stored-instance bound. The byte stays in g_memory afterwards, which the later rows tolerate
// because they stop at earlier checks.
void* badInstance() {
    g_memory[0] = 2;
    return g_memory;
}

// A row holds the expected record and a plain function pointer that provokes it. The trigger text
// labels a failure, which matters because several rows share the same expression and file.
struct CheckRow {
    const char* expression;
    const char* file;
    const char* trigger;
    void (*run)();
    bool reported;  // the console is ready when the check fails
};

// The lambda captures nothing, as the function pointer requires, so the code can use only globals,
// statics and functions. Code with a comma outside its parentheses needs an extra pair, or the
// preprocessor splits it into two arguments.
#define CHECK_ROW(expression, file, code) CheckRow{expression, file, #code, [] { (void)(code); }, true}

constexpr const char* kLpuart = "drivers/vrl_lpuart.cpp";
constexpr const char* kAdapter = "component/uart/lpuart_adapter.cpp";
constexpr const char* kPort = "component/serial_manager/serial_port_uart.cpp";
constexpr const char* kManager = "component/serial_manager/serial_manager.cpp";
constexpr const char* kConsole = "utilities/vrl_debug_console.cpp";
// Compared character for character with the recorded expression, so rewording the condition in the
// driver needs the same change here.
constexpr const char* kLpuartInstance = "instance < (sizeof(s_lpuartBases) / sizeof((s_lpuartBases)[0]))";
constexpr const char* kAdapterInstance =
    "config->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *))";
constexpr const char* kStoredInstance =
    "uartHandle->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *))";

// The address of ordinary memory matches no LPUART base, so the driver's instance search runs to
// the end of its table and fails the bound.
LPUART_Type* notAnLpuart() { return reinterpret_cast<LPUART_Type*>(g_memory); }

// Every check of the console stack. The adapter's "s_LpuartAdapterBase[config->instance]"
// cannot fail: both entries of the table are set, and instances past it fail
// the bound before.
const CheckRow kChecks[] = {
    CHECK_ROW("0 != config", kLpuart, LPUART_GetDefaultConfig(nullptr)),
    CHECK_ROW("0 != config", kLpuart, LPUART_Init(LPUART0, nullptr, 48'000'000)),
    CHECK_ROW("0U < config->baudRate_Bps", kLpuart, LPUART_Init(LPUART0, lpuartConfig(0), 48'000'000)),
    CHECK_ROW(kLpuartInstance, kLpuart, LPUART_Init(notAnLpuart(), lpuartConfig(115200), 48'000'000)),
    CHECK_ROW(kLpuartInstance, kLpuart, LPUART_GetInstance(notAnLpuart())),
    CHECK_ROW("0 != data", kLpuart, (LPUART_WriteBlocking(LPUART0, nullptr, 0), 0)),
    CHECK_ROW("0 != data", kLpuart, LPUART_ReadBlocking(LPUART0, nullptr, 0)),

    CHECK_ROW("handle", kAdapter, HAL_UartInit(nullptr, nullptr)),
    CHECK_ROW("config", kAdapter, HAL_UartInit(memory(), nullptr)),
    CHECK_ROW(kAdapterInstance, kAdapter, HAL_UartInit(memory(), halConfig(2))),
    CHECK_ROW(kAdapterInstance, kAdapter, HAL_UartInit(memory(), halConfig(255))),
    CHECK_ROW("handle", kAdapter, HAL_UartSendBlocking(nullptr, &g_byte, 1)),
    CHECK_ROW("data", kAdapter, HAL_UartSendBlocking(memory(), nullptr, 1)),
    CHECK_ROW("length", kAdapter, HAL_UartSendBlocking(memory(), &g_byte, 0)),
    CHECK_ROW(kStoredInstance, kAdapter, HAL_UartSendBlocking(badInstance(), &g_byte, 1)),
    CHECK_ROW("handle", kAdapter, HAL_UartReceiveBlocking(nullptr, &g_byte, 1)),
    CHECK_ROW("data", kAdapter, HAL_UartReceiveBlocking(memory(), nullptr, 1)),
    CHECK_ROW("length", kAdapter, HAL_UartReceiveBlocking(memory(), &g_byte, 0)),
    CHECK_ROW(kStoredInstance, kAdapter, HAL_UartReceiveBlocking(badInstance(), &g_byte, 1)),

    CHECK_ROW("serialConfig", kPort, Serial_UartInit(nullptr, nullptr)),
    CHECK_ROW("serialHandle", kPort, Serial_UartInit(nullptr, portConfig())),
    CHECK_ROW("serialHandle", kPort, Serial_UartWrite(nullptr, nullptr, 0)),
    CHECK_ROW("buffer", kPort, Serial_UartWrite(memory(), nullptr, 0)),
    CHECK_ROW("length", kPort, Serial_UartWrite(memory(), &g_byte, 0)),
    CHECK_ROW("serialHandle", kPort, Serial_UartRead(nullptr, nullptr, 0)),
    CHECK_ROW("buffer", kPort, Serial_UartRead(memory(), nullptr, 0)),
    CHECK_ROW("length", kPort, Serial_UartRead(memory(), &g_byte, 0)),

    CHECK_ROW("config", kManager, SerialManager_Init(nullptr, nullptr)),
    CHECK_ROW("serialHandle", kManager, SerialManager_Init(nullptr, managerConfig())),
    CHECK_ROW("serialHandle", kManager, SerialManager_OpenWriteHandle(nullptr, nullptr)),
    CHECK_ROW("writeHandle", kManager, SerialManager_OpenWriteHandle(memory(), nullptr)),
    CHECK_ROW("serialHandle", kManager, SerialManager_OpenReadHandle(nullptr, nullptr)),
    CHECK_ROW("readHandle", kManager, SerialManager_OpenReadHandle(memory(), nullptr)),
    CHECK_ROW("writeHandle", kManager, SerialManager_WriteBlocking(nullptr, nullptr, 0)),
    CHECK_ROW("buffer", kManager, SerialManager_WriteBlocking(g_zeroed, nullptr, 0)),
    CHECK_ROW("length", kManager, SerialManager_WriteBlocking(g_zeroed, &g_byte, 0)),
    CHECK_ROW("handle", kManager, SerialManager_WriteBlocking(g_zeroed, &g_byte, 1)),
    CHECK_ROW("readHandle", kManager, SerialManager_ReadBlocking(nullptr, nullptr, 0)),
    CHECK_ROW("buffer", kManager, SerialManager_ReadBlocking(g_zeroed, nullptr, 0)),
    CHECK_ROW("length", kManager, SerialManager_ReadBlocking(g_zeroed, &g_byte, 0)),
    CHECK_ROW("handle", kManager, SerialManager_ReadBlocking(g_zeroed, &g_byte, 1)),

    CHECK_ROW("0 != ch", kConsole, DbgConsole_SendDataReliable(nullptr, 0)),
    CHECK_ROW("0 != size", kConsole, DbgConsole_SendDataReliable(&g_byte, 0)),
    CHECK_ROW("ch", kConsole, DbgConsole_ReadCharacter(nullptr)),
    // The failed set-up leaves the console not ready: no report. It comes last, as it closes the console.
    CheckRow{"kStatus_SerialManager_Success == status", kConsole, "DbgConsole_Init at a rate the LPUART refuses",
             [] { (void)DbgConsole_Init(0, 115200, kSerialPort_Uart, 1'000'000); }, false},
};
// Counts 7 LPUART, 12 adapter, 8 port, 14 manager and 4 console rows. Adding or dropping a row
// means changing the number too.
static_assert(std::size(kChecks) == 45);

TEST_F(FailedCheck, EveryCheckOfTheConsoleStackReportsItsTextAndHalts) {
    for (const CheckRow& row : kChecks) {
        SCOPED_TRACE(row.trigger);
        // Without this, a row would be compared with the reports of the rows before it as well.
        terminal.clearReceived();
        bool wentOn = false;
        const host::Stop stop = core.run([&] {
            row.run();
            wentOn = true;
        });
        // A fatal failure ends the whole table, not just this row.
        ASSERT_EQ(stop.reason, host::HaltReason::Breakpoint) << stop.describe();
        EXPECT_FALSE(wentOn);
        ASSERT_TRUE(core.failedCheck().has_value());
        const host::FailedCheck& check = *core.failedCheck();
        EXPECT_EQ(check.expression, row.expression);
        EXPECT_EQ(check.file, row.file);
        settle(40e-3);
        // The line comes from the record, since the table holds none. A row with reported set to
        // false must leave the terminal empty.
        EXPECT_EQ(terminal.text(), row.reported ? reportOf(row.expression, row.file, check.line) : "");
    }
}

}  // namespace
}  // namespace tdr71x::test
