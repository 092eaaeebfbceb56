// The serial manager's handle rules over the real UART port, adapter and
// LPUART driver.
#include "serial_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "console_fixture.h"
#include "device_registers.h"
#include "serial_port_uart.h"

namespace tdr71x::test {
namespace {

// The manager's record, in the order its memory holds the fields.
struct ManagerRecord {
    // An overlay for looking into the opaque handle memory: null while no read handle is open, and
    // SerialManager_OpenReadHandle refuses a second one while it is set.
    void* openedReadHandleHead;
    std::uint32_t openedWriteHandleCount;
    std::uint8_t port[4];
    std::uint8_t type;
};
// This checks only that the overlay fits. If the manager's own fields are reordered, the struct
// above has to follow by hand.
static_assert(sizeof(ManagerRecord) <= SERIAL_MANAGER_HANDLE_SIZE);

// Holds the manager and its handles as raw caller-owned memory, as the firmware does, and wraps
// each call so that it runs on the modelled core.
class SerialManager : public ConsoleFixture {
protected:
    // The memory holds pointers, which are 8 bytes on a 64-bit host, hence the alignment. The
    // handles link to this array by address, so it must not move while they are in use.
    alignas(8) std::array<uint8_t, SERIAL_MANAGER_HANDLE_SIZE> manager{};
    alignas(8) std::array<uint8_t, SERIAL_MANAGER_WRITE_HANDLE_SIZE> write1{}, write2{}, write3{};
    alignas(8) std::array<uint8_t, SERIAL_MANAGER_READ_HANDLE_SIZE> read1{}, read2{};
    // The last three values are instance 0 with its receiver and transmitter both on.
    serial_port_uart_config_t uart{48'000'000, 115200, kSerialManager_UartParityDisabled,
                                   kSerialManager_UartOneStopBit, 0, 1, 1};

    serial_manager_status_t init(serial_port_type_t type) {
        serial_manager_config_t config{};
        config.type = type;
        config.portConfig = &uart;
        // Busy is only a starting value: if the call does not assign a result, the helper does not
        // report success by accident.
        serial_manager_status_t status = kStatus_SerialManager_Busy;
        runFirmware([&] { status = SerialManager_Init(manager.data(), &config); });
        return status;
    }
    // Opening a read handle and opening a write handle have the same signature, so one helper
    // serves both and N takes the differing handle sizes.
    template <std::size_t N>
    serial_manager_status_t run(serial_manager_status_t (*op)(void*, void*), std::array<uint8_t, N>& handle) {
        serial_manager_status_t status = kStatus_SerialManager_Busy;
        runFirmware([&] { status = op(manager.data(), handle.data()); });
        return status;
    }
    // Only the write handle is passed on; the manager is found through the link that opening
    // stored in it. An empty text would have length 0 and fail the driver's check.
    serial_manager_status_t write(std::array<uint8_t, SERIAL_MANAGER_WRITE_HANDLE_SIZE>& handle, const char* text) {
        serial_manager_status_t status = kStatus_SerialManager_Busy;
        runFirmware([&] {
            status = SerialManager_WriteBlocking(handle.data(), (uint8_t*)text, (uint32_t)std::strlen(text));
        });
        return status;
    }
    const ManagerRecord& record() const { return *reinterpret_cast<const ManagerRecord*>(manager.data()); }
};

TEST_F(SerialManager, InitOfATypeWithoutAPortFailsAndLeavesOnlyTheType) {
    for (const int type : {2, 3, 4, 0, 5}) {
        SCOPED_TRACE(type);
        // A non-zero fill, so that bytes Init fails to clear would show.
        manager.fill(0xCC);
        EXPECT_EQ(init(static_cast<serial_port_type_t>(type)), kStatus_SerialManager_Error);
        EXPECT_EQ(record().type, type);
        // The type byte is itself zero for type 0, so all bytes count as zero there and one fewer
        // for the other types.
        EXPECT_EQ(std::count(manager.begin(), manager.end(), 0), static_cast<long>(manager.size()) - (type ? 1 : 0))
            << "everything but the type is cleared";
        // Opening needs no working port: it succeeds after the failed Init, and the missing port
        // shows only when something is written.
        ASSERT_EQ(run(SerialManager_OpenWriteHandle, write1), kStatus_SerialManager_Success);
        EXPECT_EQ(write(write1, "x"), kStatus_SerialManager_Error);
    }
    const auto& log = device.accessLog().entries();
    // The mask drops the low 13 bits, so the comparison covers an 8 KB block of addresses and not
    // just the BAUD register.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                             [](const model::Access& a) { return (a.address & 0xFFFFE000U) == reg::LPUART0_BAUD; }))
        << "no LPUART was touched";
}

TEST_F(SerialManager, WriteHandlesAreCountedAndEachLinksTheManager) {
    ASSERT_EQ(init(kSerialPort_Uart), kStatus_SerialManager_Success);
    for (auto* w : {&write1, &write2, &write3}) {
        // Garbage in the handle must not matter: opening has to write the link itself.
        w->fill(0xCC);
        EXPECT_EQ(run(SerialManager_OpenWriteHandle, *w), kStatus_SerialManager_Success);
        void* link = nullptr;
        // The link is the first field of a write handle.
        std::memcpy(&link, w->data(), sizeof link);
        EXPECT_EQ(link, manager.data());
    }
    EXPECT_EQ(record().openedWriteHandleCount, 3U);
    EXPECT_EQ(write(write1, "a"), kStatus_SerialManager_Success);
    EXPECT_EQ(write(write3, "b"), kStatus_SerialManager_Success);
    // The last character may still be on its way when the blocking write returns, so the model
    // runs on before the text is compared.
    settle();
    EXPECT_EQ(terminal.text(), "ab");
}

TEST_F(SerialManager, ASecondReadHandleIsBusyAndLeftUntouched) {
    ASSERT_EQ(init(kSerialPort_Uart), kStatus_SerialManager_Success);
    ASSERT_EQ(run(SerialManager_OpenReadHandle, read1), kStatus_SerialManager_Success);
    EXPECT_EQ(record().openedReadHandleHead, read1.data());
    read2.fill(0xA5);
    EXPECT_EQ(run(SerialManager_OpenReadHandle, read2), kStatus_SerialManager_Busy);
    EXPECT_TRUE(std::all_of(read2.begin(), read2.end(), [](uint8_t b) { return b == 0xA5; }));
    // The test is whether the head is set, not which handle it is, so opening the current one
    // again is refused as well.
    EXPECT_EQ(run(SerialManager_OpenReadHandle, read1), kStatus_SerialManager_Busy) << "the same one again";
    EXPECT_EQ(record().openedReadHandleHead, read1.data());
}

TEST_F(SerialManager, AReadDuringAFramingErrorReturnsTheUartsCode) {
    ASSERT_EQ(init(kSerialPort_Uart), kStatus_SerialManager_Success);
    ASSERT_EQ(run(SerialManager_OpenReadHandle, read1), kStatus_SerialManager_Success);
    terminal.type('f', model::FrameFault::Framing);
    settle();
    uint8_t data[2] = {};
    serial_manager_status_t status = kStatus_SerialManager_Busy;
    // Two bytes are asked for but the damaged first one ends the read. It is still stored in
    // data[0], so a caller has to look at the status and not at the data.
    runFirmware([&] { status = SerialManager_ReadBlocking(read1.data(), data, 2); });
    // Compared as an int because 12207 is the UART layer's code, not one of the manager's own.
    EXPECT_EQ(static_cast<int>(status), 12207);
    EXPECT_EQ(data[0], 'f');
}

TEST_F(SerialManager, ASecondInitForgetsTheReadHandleAndKeepsOldWriteHandlesWorking) {
    ASSERT_EQ(init(kSerialPort_Uart), kStatus_SerialManager_Success);
    ASSERT_EQ(run(SerialManager_OpenWriteHandle, write1), kStatus_SerialManager_Success);
    ASSERT_EQ(run(SerialManager_OpenReadHandle, read1), kStatus_SerialManager_Success);

    // Init clears the record in place. The count and the read head are lost, but the handles'
    // links still point to the same, newly set-up memory.
    ASSERT_EQ(init(kSerialPort_Uart), kStatus_SerialManager_Success);
    EXPECT_EQ(record().openedWriteHandleCount, 0U);
    EXPECT_EQ(run(SerialManager_OpenReadHandle, read2), kStatus_SerialManager_Success);
    EXPECT_EQ(write(write1, "again"), kStatus_SerialManager_Success);
    // The byte is made to arrive once the read below is already waiting for it.
    typeLater("r");
    uint8_t byte = 0;
    serial_manager_status_t status = kStatus_SerialManager_Busy;
    // read1 is no longer the head, yet it reads: only its link is used, and the head matters just
    // for opening.
    runFirmware([&] { status = SerialManager_ReadBlocking(read1.data(), &byte, 1); });
    EXPECT_EQ(status, kStatus_SerialManager_Success) << "any read handle whose link is set reads";
    EXPECT_EQ(byte, 'r');
    settle();
    EXPECT_EQ(terminal.text(), "again");
}

TEST_F(SerialManager, ZeroLengthAndUnopenedHandlesFailTheirChecksBeforeThePort) {
    ASSERT_EQ(init(kSerialPort_Uart), kStatus_SerialManager_Success);
    ASSERT_EQ(run(SerialManager_OpenWriteHandle, write1), kStatus_SerialManager_Success);
    ASSERT_EQ(run(SerialManager_OpenReadHandle, read1), kStatus_SerialManager_Success);
    uint8_t byte = 0;
    const std::size_t mark = device.accessLog().size();
    // The second argument is the text of the failed condition, which tells the length checks from
    // the handle check.
    expectCheck([&] { (void)SerialManager_WriteBlocking(write1.data(), &byte, 0); }, "length");
    expectCheck([&] { (void)SerialManager_ReadBlocking(read1.data(), &byte, 0); }, "length");
    // read2 was never opened, so its link is still the zero it was initialised with.
    expectCheck([&] { (void)SerialManager_ReadBlocking(read2.data(), &byte, 1); }, "handle");
    // An unchanged log length shows that no register was accessed before the checks stopped the
    // calls.
    EXPECT_EQ(device.accessLog().size(), mark);
}

}  // namespace
}  // namespace tdr71x::test
