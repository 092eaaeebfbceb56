// The UART adapter over the LPUART driver: how the generic configuration
// reaches the LPUART, how driver results fold into the adapter's codes, and
// what handle memory it accepts.
#include <gtest/gtest.h>

#include <array>

#include "console_fixture.h"
#include "device_registers.h"
#include "uart.h"
#include "vrl_lpuart.h"

namespace tdr71x::test {
namespace {

using model::FrameFault;

// Opens the UART adapter on a modelled board and checks it at both ends: in the LPUART registers,
// and in what passes to and from the terminal. Each test takes the plain settings from config(),
// changes what it is about, and passes them to init, which runs HAL_UartInit on the fixture's
// handle memory. Sending and receiving depend on that call, because the first byte of the handle
// records the instance and so selects the LPUART.
class LpuartAdapter : public ConsoleFixture {
protected:
    // A byte array alone promises no alignment, hence the alignas. Zero-filled, it reads as
    // instance 0 until something is written.
    alignas(4) std::array<uint8_t, HAL_UART_HANDLE_SIZE> handle{};

    // Fields not set here stay zero: instance 0, no parity, one stop bit.
    static hal_uart_config_t config() {
        hal_uart_config_t c{};
        c.srcClock_Hz = 48'000'000;
        c.baudRate_Bps = 115200;
        c.enableRx = 1;
        c.enableTx = 1;
        return c;
    }
    hal_uart_status_t init(hal_uart_config_t c) {
        // Begins as a code that no test expects, so a call that never delivers its result cannot
        // look like a success.
        hal_uart_status_t status = kStatus_HAL_UartTxBusy;
        runFirmware([&] { status = HAL_UartInit(handle.data(), &c); });
        return status;
    }
};

TEST_F(LpuartAdapter, ParityStopBitsAndEnablesReachTheLpuartByTheirMeaning) {
    struct Case {
        uint8_t parity, stop, rx, tx;
        std::uint32_t ctrlFormat;  // CTRL PT, PE and M
        bool twoStopBits, re, te;
    };
    // Parity 1 is even (PE and M, 0x12) and 2 is odd (PT as well, 0x13); M adds a ninth bit so
    // that eight data bits remain. Values outside the enumerations, such as parity 3 or 0xFF and
    // stop 2, fall back to no parity and one stop bit. An enable of 0x80 counts as on, as would
    // any non-zero value kept whole.
    const Case cases[] = {
        {0, 0, 1, 1, 0x00, false, true, true},      {1, 0, 1, 1, 0x12, false, true, true},
        {2, 0, 1, 1, 0x13, false, true, true},      {3, 0, 1, 1, 0x00, false, true, true},
        {0xFF, 0, 1, 1, 0x00, false, true, true},   {0, 1, 1, 1, 0x00, true, true, true},
        {0, 2, 1, 1, 0x00, false, true, true},      {0, 0, 0x80, 0, 0x00, false, true, false},
        {0, 0, 0, 0x80, 0x00, false, false, true},  {2, 1, 0, 0, 0x13, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parity " << int{c.parity} << " stop " << int{c.stop} << " rx "
                                        << int{c.rx} << " tx " << int{c.tx});
        hal_uart_config_t cfg = config();
        cfg.parityMode = static_cast<hal_uart_parity_mode_t>(c.parity);
        cfg.stopBitCount = static_cast<hal_uart_stop_bit_count_t>(c.stop);
        cfg.enableRx = c.rx;
        cfg.enableTx = c.tx;
        ASSERT_EQ(init(cfg), kStatus_HAL_UartSuccess);
        const std::uint32_t ctrl = peek(reg::LPUART0_CTRL, 4);
        EXPECT_EQ(ctrl & 0x13U, c.ctrlFormat);
        EXPECT_EQ((peek(reg::LPUART0_BAUD, 4) & (1U << 13)) != 0, c.twoStopBits);
        EXPECT_EQ((ctrl & (1U << 18)) != 0, c.re);
        EXPECT_EQ((ctrl & (1U << 19)) != 0, c.te);
        EXPECT_EQ(peek(reg::LPUART0_STAT, 4) & (1U << 29), 0U) << "least significant bit first";
    }
}

TEST_F(LpuartAdapter, InstanceOneOpensLpuart1AndTheHandleRecordsIt) {
    // A filler other than 0 or 1 shows that the instance byte was really written.
    handle.fill(0xEE);
    hal_uart_config_t cfg = config();
    cfg.instance = 1;
    ASSERT_EQ(init(cfg), kStatus_HAL_UartSuccess);
    EXPECT_EQ(handle[0], 1);
    // Oversampling field 0x1F means 32 samples per bit, and the divisor is 13: 48 MHz / (32 * 13)
    // is about 115385 baud, 0.2 % above 115200.
    EXPECT_EQ(peek(reg::LPUART1_BAUD, 4), 0x1F00000DU);
    EXPECT_EQ(peek(reg::LPUART1_CTRL, 4), 0x000C0000U);
    EXPECT_EQ(peek(reg::SIM_SCGC5, 4) & (3U << 20), 1U << 21) << "LPUART0 stays closed";
}

TEST_F(LpuartAdapter, ARefusedConfigurationIsUartErrorAndLeavesTheHandle) {
    // The configuration asks for instance 0, so a 1 still here afterwards proves that the refused
    // call did not write the handle.
    handle[0] = 1;
    hal_uart_config_t cfg = config();
    // The nearest rate 1 MHz can be divided down to is 1 MHz / 9, about 111111 baud, some 3.5 %
    // too slow.
    cfg.srcClock_Hz = 1'000'000;
    EXPECT_EQ(init(cfg), kStatus_HAL_UartError);
    EXPECT_EQ(handle[0], 1);
}

TEST_F(LpuartAdapter, SendSucceedsAndEveryReceiveErrorBecomesUartError) {
    ASSERT_EQ(init(config()), kStatus_HAL_UartSuccess);
    hal_uart_status_t status = kStatus_HAL_UartTxBusy;
    runFirmware([&] {
        const uint8_t text[] = {'o', 'k'};
        status = HAL_UartSendBlocking(handle.data(), text, 2);
    });
    EXPECT_EQ(status, kStatus_HAL_UartSuccess);
    settle();
    EXPECT_EQ(terminal.text(), "ok");

    struct Case {
        const char* what;
        FrameFault fault;
        int bytes;  // typed before the read; the second one of two overruns
        bool parity;  // the line and the LPUART with even parity
    };
    for (const Case& c : {Case{"overrun", FrameFault::None, 2, false}, Case{"framing", FrameFault::Framing, 1, false},
                          Case{"noise", FrameFault::Noise, 1, false}, Case{"parity", FrameFault::Parity, 1, true}}) {
        SCOPED_TRACE(c.what);
        hal_uart_config_t cfg = config();
        cfg.parityMode = c.parity ? kHAL_UartParityEven : kHAL_UartParityDisabled;
        // The terminal and the LPUART have to agree on parity, so both are set for each case.
        terminal.setSettings({115200, {8, c.parity ? model::Parity::Even : model::Parity::None, 1, false}});
        ASSERT_EQ(init(cfg), kStatus_HAL_UartSuccess);
        for (int i = 0; i < c.bytes; ++i) terminal.type(0x30, c.fault);
        settle();
        uint8_t data[2] = {};
        // Two bytes are asked for even where one is typed: the error has to end the read, which
        // would otherwise wait for a second byte.
        runFirmware([&] { status = HAL_UartReceiveBlocking(handle.data(), data, 2); });
        EXPECT_EQ(status, kStatus_HAL_UartError);
        EXPECT_EQ(data[0], 0x30);
    }
}

TEST_F(LpuartAdapter, HandleMemoryWithoutAValidInstanceStopsBeforeAnyLpuartAccess) {
    ASSERT_EQ(init(config()), kStatus_HAL_UartSuccess);
    // 2 is the first value past the two instances, 0xFF the largest a byte can hold.
    for (const uint8_t bad : {uint8_t{2}, uint8_t{0xFF}}) {
        handle[0] = bad;
        uint8_t byte = 'x';
        const std::size_t mark = device.accessLog().size();
        expectCheck([&] { (void)HAL_UartSendBlocking(handle.data(), &byte, 1); },
                    "uartHandle->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *))");
        expectCheck([&] { (void)HAL_UartReceiveBlocking(handle.data(), &byte, 1); },
                    "uartHandle->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *))");
        EXPECT_EQ(device.accessLog().size(), mark);
    }
}

}  // namespace
}  // namespace tdr71x::test
