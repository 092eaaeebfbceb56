// The serial manager's UART port: the field-by-field copy into the generic
// UART configuration and which results it translates.
#include "serial_port_uart.h"

#include <gtest/gtest.h>

#include <array>

#include "console_fixture.h"
#include "device_registers.h"

namespace tdr71x::test {
namespace {

class SerialPortUart : public ConsoleFixture {
protected:
    alignas(4) std::array<uint8_t, SERIAL_PORT_UART_HANDLE_SIZE> port{};

    // Takes the configuration by value, so the caller's record can be changed and used again
    // between calls.
    serial_manager_status_t init(serial_port_uart_config_t c) {
        serial_manager_status_t status = kStatus_SerialManager_Busy;
        runFirmware([&] { status = Serial_UartInit(port.data(), &c); });
        return status;
    }
};

TEST_F(SerialPortUart, CopiesEachFieldByNameIntoTheUartConfiguration) {
    poke(reg::SIM_SOPT2, 4, 0x14000000U);  // LPUART1 on IRC48M too
    // instance, enableRx and enableTx sit in other places in the two records.
    const serial_port_uart_config_t c{48'000'000, 9600, kSerialManager_UartParityOdd, kSerialManager_UartTwoStopBit,
                                      1, 0, 1};
    ASSERT_EQ(init(c), kStatus_SerialManager_Success);
    EXPECT_EQ(port[0], 1) << "the adapter's handle at the start of the port's memory";
    // 48000000 / (25 * 200) is exactly 9600. The register holds the ratio less one, so its top
    // byte is 0x18, or 24, and 0xC8 is the divider 200.
    EXPECT_EQ(peek(reg::LPUART1_BAUD, 4), 0x180020C8U) << "ratio 25, divider 200, two stop bits";
    EXPECT_EQ(peek(reg::LPUART1_CTRL, 4), 0x00080013U) << "odd parity, transmitter only";
}

TEST_F(SerialPortUart, OnlyInitTranslatesFailuresIntoTheManagersCode) {
    serial_port_uart_config_t c{1'000'000, 115200, kSerialManager_UartParityDisabled, kSerialManager_UartOneStopBit,
                                0, 1, 1};
    // A marker that must outlive the failed Init, which may not write the handle.
    port[0] = 0x5A;
    // At 1 MHz the nearest whole division is 9, giving about 111111 baud, some 3.5 % below 115200.
    EXPECT_EQ(init(c), kStatus_SerialManager_Error);
    EXPECT_EQ(port[0], 0x5A);

    c.clockRate = 48'000'000;
    ASSERT_EQ(init(c), kStatus_SerialManager_Success);
    // The damaged byte is already waiting when the write starts, so the write must succeed without
    // reporting it and leave the error to the read.
    terminal.type('z', model::FrameFault::Framing);
    settle();
    uint8_t buffer[2] = {'h', 'i'};
    serial_manager_status_t write = kStatus_SerialManager_Busy;
    serial_manager_status_t read = kStatus_SerialManager_Busy;
    runFirmware([&] {
        write = Serial_UartWrite(port.data(), buffer, 2);
        read = Serial_UartRead(port.data(), buffer, 2);
    });
    EXPECT_EQ(write, kStatus_SerialManager_Success);
    // Only Init replaces the lower layer's code; a caller of the read has to expect codes outside
    // the manager's own set.
    EXPECT_EQ(static_cast<int>(read), static_cast<int>(kStatus_HAL_UartError)) << "12207 passed on, not 13601";
}

}  // namespace
}  // namespace tdr71x::test
