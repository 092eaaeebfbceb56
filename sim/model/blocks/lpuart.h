// LPUART0 and LPUART1: low-power UARTs. Frames leave and arrive at the line
// rate that BAUD and the source clock SIM SOPT2 selects give; the flags change
// when the frames do (TDRE and TC as the shifter empties, RDRF when a byte
// arrives, OR when one arrives before the last was read).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "../register_block.h"
#include "../signal.h"
#include "../serial_line.h"

namespace tdr71x::model {

class Lpuart : public RegisterBlock {
public:
    enum Reg : std::uint16_t { BAUD, STAT, CTRL, DATA, MATCH };

    // STAT flags.
    static constexpr std::uint32_t kRaf = 1U << 24;
    static constexpr std::uint32_t kTdre = 1U << 23;
    static constexpr std::uint32_t kTc = 1U << 22;
    static constexpr std::uint32_t kRdrf = 1U << 21;
    static constexpr std::uint32_t kIdle = 1U << 20;
    static constexpr std::uint32_t kOr = 1U << 19;
    static constexpr std::uint32_t kNf = 1U << 18;
    static constexpr std::uint32_t kFe = 1U << 17;
    static constexpr std::uint32_t kPf = 1U << 16;

    // `index` 0 or 1 for LPUART0 or LPUART1.
    Lpuart(Device& device, unsigned index);
    ~Lpuart() override;

    static std::uint32_t baseOf(unsigned index) { return 0x40054000U + 0x1000U * index; }

    void reset(ResetKind kind) override;
    // VLLS3 powers the instance off: what waits in the transmit buffer is lost
    // and nothing more is received. A frame already on the wire was put there
    // whole when it started, so it still reaches the other end.
    void powerDown();

    // The firmware took a received character out of DATA (a scripted terminal
    // types the next one then).
    Signal<> characterRead;
    bool receiverOn() const;
    // A frame is being shifted out; one is coming in (STAT RAF: from its start bit to its stop bit).
    bool transmitting() const { return shifting_; }
    bool receiving() const { return (stored({STAT}) & kRaf) != 0; }
    std::uint32_t peek(RegisterRef ref) const override;

    // ---- The pins: the line the transmitter drives and the line the receiver follows.
    SerialLine& txLine() { return txLine_; }
    void connectRx(SerialLine& line);
    // Whether the transmit and receive pins carry the LPUART's signals right
    // now (their pin mux); without routing both do.
    void setPinRouting(std::function<bool()> txRouted, std::function<bool()> rxRouted);

    // ---- What the registers program.
    // The source clock SIM SOPT2 selects for this instance, 0 when none runs.
    std::uint32_t sourceClockHz() const;
    // The bit time, or nothing while the baud-rate generator cannot run
    // (no source clock, SBR 0, a reserved OSR value, the clock gate closed).
    std::optional<BitTime> bitTime() const;
    FrameFormat frameFormat() const;

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    std::uint32_t& stat() { return stored({STAT}); }
    void setFlags(std::uint32_t set, std::uint32_t clear);
    std::uint32_t dataAsRead() const;
    std::optional<ReceiverSettings> receiverSettings() const;
    void startFrame();
    void endFrame();
    void received(const DecodedFrame& frame);
    void checkIdle(std::uint64_t frameEndPs);
    void cancelEvents();

    unsigned index_;
    SerialLine txLine_;
    UartReceiver receiver_;
    std::function<bool()> txRouted_;
    std::function<bool()> rxRouted_;
    std::optional<std::uint16_t> txBuffer_;  // written to DATA, not yet in the shifter
    bool shifting_ = false;
    std::optional<VirtualClock::EventId> frameEnd_;
    std::optional<VirtualClock::EventId> idleCheck_;
    std::uint32_t rxData_ = 0;  // the received character and its error bits, as DATA shows them
    bool idleArmed_ = false;    // IDLE sets only after a character since it was last set
    std::uint64_t lastStartPs_ = 0;
};

}  // namespace tdr71x::model
