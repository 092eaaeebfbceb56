// LPUART0 and LPUART1: low-power UARTs. Frames leave and arrive at the line
// rate that BAUD and the source clock SIM SOPT2 selects give; the flags change
// when the frames do (TDRE and TC as the shifter empties, RDRF when a byte
// arrives, OR when one arrives before the last was read).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "../register_block.h"
#include "../signal.h"
#include "../serial_line.h"

namespace tdr71x::model {

class Lpuart : public RegisterBlock {
public:
    enum Reg : std::uint16_t { BAUD, STAT, CTRL, DATA, MATCH };

    static constexpr Field BAUD_SBR{"SBR", 0, 13, access::RW, 4};
    static constexpr Field BAUD_SBNS{"SBNS", 13};
    static constexpr Field BAUD_RXEDGIE{"RXEDGIE", 14};
    static constexpr Field BAUD_LBKDIE{"LBKDIE", 15};
    static constexpr Field BAUD_RESYNCDIS{"RESYNCDIS", 16};
    static constexpr Field BAUD_BOTHEDGE{"BOTHEDGE", 17};
    static constexpr Field BAUD_MATCFG{"MATCFG", 18, 2};
    static constexpr Field BAUD_RDMAE{"RDMAE", 21};
    static constexpr Field BAUD_TDMAE{"TDMAE", 23};
    static constexpr Field BAUD_OSR{"OSR", 24, 5, access::RW, 15};  // 0 means a ratio of 16; 1 and 2 are reserved
    static constexpr Field BAUD_M10{"M10", 29};
    static constexpr Field BAUD_MAEN2{"MAEN2", 30};
    static constexpr Field BAUD_MAEN1{"MAEN1", 31};
    static constexpr Field kBaud[] = {BAUD_SBR,    BAUD_SBNS,  BAUD_RXEDGIE, BAUD_LBKDIE, BAUD_RESYNCDIS,
                                      BAUD_BOTHEDGE, BAUD_MATCFG, BAUD_RDMAE, BAUD_TDMAE, BAUD_OSR,
                                      BAUD_M10,    BAUD_MAEN2, BAUD_MAEN1};

    static constexpr Field STAT_MA2F{"MA2F", 14, 1, access::W1C};
    static constexpr Field STAT_MA1F{"MA1F", 15, 1, access::W1C};
    static constexpr Field STAT_PF{"PF", 16, 1, access::W1C};
    static constexpr Field STAT_FE{"FE", 17, 1, access::W1C};
    static constexpr Field STAT_NF{"NF", 18, 1, access::W1C};
    static constexpr Field STAT_OR{"OR", 19, 1, access::W1C};
    static constexpr Field STAT_IDLE{"IDLE", 20, 1, access::W1C};
    static constexpr Field STAT_RDRF{"RDRF", 21, 1, access::RO};
    static constexpr Field STAT_TC{"TC", 22, 1, access::RO, 1};
    static constexpr Field STAT_TDRE{"TDRE", 23, 1, access::RO, 1};
    static constexpr Field STAT_RAF{"RAF", 24, 1, access::RO};
    static constexpr Field STAT_LBKDE{"LBKDE", 25};
    static constexpr Field STAT_BRK13{"BRK13", 26};
    static constexpr Field STAT_RWUID{"RWUID", 27};
    static constexpr Field STAT_RXINV{"RXINV", 28};
    static constexpr Field STAT_MSBF{"MSBF", 29};
    static constexpr Field STAT_RXEDGIF{"RXEDGIF", 30, 1, access::W1C};
    static constexpr Field STAT_LBKDIF{"LBKDIF", 31, 1, access::W1C};
    static constexpr Field kStat[] = {STAT_MA2F,  STAT_MA1F,  STAT_PF,    STAT_FE,    STAT_NF,    STAT_OR,
                                      STAT_IDLE,  STAT_RDRF,  STAT_TC,    STAT_TDRE,  STAT_RAF,   STAT_LBKDE,
                                      STAT_BRK13, STAT_RWUID, STAT_RXINV, STAT_MSBF,  STAT_RXEDGIF, STAT_LBKDIF};

    static constexpr Field CTRL_PT{"PT", 0};
    static constexpr Field CTRL_PE{"PE", 1};
    static constexpr Field CTRL_ILT{"ILT", 2};
    static constexpr Field CTRL_WAKE{"WAKE", 3};
    static constexpr Field CTRL_M{"M", 4};
    static constexpr Field CTRL_RSRC{"RSRC", 5};
    static constexpr Field CTRL_DOZEEN{"DOZEEN", 6};
    static constexpr Field CTRL_LOOPS{"LOOPS", 7};
    static constexpr Field CTRL_IDLECFG{"IDLECFG", 8, 3};
    static constexpr Field CTRL_M7{"M7", 11};
    static constexpr Field CTRL_MA2IE{"MA2IE", 14};
    static constexpr Field CTRL_MA1IE{"MA1IE", 15};
    static constexpr Field CTRL_SBK{"SBK", 16};
    static constexpr Field CTRL_RWU{"RWU", 17};
    static constexpr Field CTRL_RE{"RE", 18};
    static constexpr Field CTRL_TE{"TE", 19};
    static constexpr Field CTRL_ILIE{"ILIE", 20};
    static constexpr Field CTRL_RIE{"RIE", 21};
    static constexpr Field CTRL_TCIE{"TCIE", 22};
    static constexpr Field CTRL_TIE{"TIE", 23};
    static constexpr Field CTRL_PEIE{"PEIE", 24};
    static constexpr Field CTRL_FEIE{"FEIE", 25};
    static constexpr Field CTRL_NEIE{"NEIE", 26};
    static constexpr Field CTRL_ORIE{"ORIE", 27};
    static constexpr Field CTRL_TXINV{"TXINV", 28};
    static constexpr Field CTRL_TXDIR{"TXDIR", 29};
    static constexpr Field CTRL_R9T8{"R9T8", 30};
    static constexpr Field CTRL_R8T9{"R8T9", 31};
    static constexpr Field kCtrl[] = {CTRL_PT,    CTRL_PE,    CTRL_ILT,   CTRL_WAKE,  CTRL_M,    CTRL_RSRC,
                                      CTRL_DOZEEN, CTRL_LOOPS, CTRL_IDLECFG, CTRL_M7, CTRL_MA2IE, CTRL_MA1IE, CTRL_SBK,
                                      CTRL_RWU,   CTRL_RE,    CTRL_TE,    CTRL_ILIE,  CTRL_RIE,  CTRL_TCIE,
                                      CTRL_TIE,   CTRL_PEIE,  CTRL_FEIE,  CTRL_NEIE,  CTRL_ORIE, CTRL_TXINV,
                                      CTRL_TXDIR, CTRL_R9T8,  CTRL_R8T9};

    // Read, DATA is the receive buffer with its error bits; written, the
    // character goes to the transmitter.
    static constexpr Field DATA_DATA{"DATA", 0, 10};
    static constexpr Field DATA_IDLINE{"IDLINE", 11, 1, access::RO};
    static constexpr Field DATA_RXEMPT{"RXEMPT", 12, 1, access::RO, 1};
    static constexpr Field DATA_FRETSC{"FRETSC", 13, 1, access::RO};
    static constexpr Field DATA_PARITYE{"PARITYE", 14, 1, access::RO};
    static constexpr Field DATA_NOISY{"NOISY", 15, 1, access::RO};
    static constexpr Field kData[] = {DATA_DATA, DATA_IDLINE, DATA_RXEMPT, DATA_FRETSC, DATA_PARITYE, DATA_NOISY};

    static constexpr Field MATCH_MA1{"MA1", 0, 10};
    static constexpr Field MATCH_MA2{"MA2", 16, 10};
    static constexpr Field kMatch[] = {MATCH_MA1, MATCH_MA2};

    static constexpr RegisterSpec kRegisters[] = {
        {"BAUD", 0x00, 4, kBaud}, {"STAT", 0x04, 4, kStat}, {"CTRL", 0x08, 4, kCtrl},
        {"DATA", 0x0C, 4, kData}, {"MATCH", 0x10, 4, kMatch},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == MATCH + 1);

    // STAT flags.
    static constexpr std::uint32_t kRaf = STAT_RAF.mask();
    static constexpr std::uint32_t kTdre = STAT_TDRE.mask();
    static constexpr std::uint32_t kTc = STAT_TC.mask();
    static constexpr std::uint32_t kRdrf = STAT_RDRF.mask();
    static constexpr std::uint32_t kIdle = STAT_IDLE.mask();
    static constexpr std::uint32_t kOr = STAT_OR.mask();
    static constexpr std::uint32_t kNf = STAT_NF.mask();
    static constexpr std::uint32_t kFe = STAT_FE.mask();
    static constexpr std::uint32_t kPf = STAT_PF.mask();

    // `index` 0 or 1 for LPUART0 or LPUART1.
    Lpuart(Device& device, unsigned index);
    ~Lpuart() override;

    static std::uint32_t baseOf(unsigned index) { return 0x40054000U + 0x1000U * index; }

    void reset(ResetKind kind) override;
    // A reset or VLLS3 powers the instance off, and so does a clock gate that
    // closes: what waits in the transmit buffer is lost, nothing more is
    // received, and a frame on the wire is cut where it is, its pin left at
    // the level it had (held, as the pins are in VLLS3).
    void powerDown();
    // The pin is no longer held: an idle line is high again.
    void releasePin();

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

    // ---- Inputs.
    // The source clock SIM SOPT2 selects for this instance, as the clock tree
    // gives it (0 when none runs); the device brings it up to date.
    void setSourceClock(std::uint32_t hz) { sourceHz_ = hz; }
    std::uint32_t sourceClockHz() const { return sourceHz_; }

    // ---- What the registers program.
    // The bit time, or nothing while the baud-rate generator cannot run
    // (no source clock, SBR 0, a reserved OSR value, the clock gate closed).
    std::optional<BitTime> bitTime() const;
    FrameFormat frameFormat() const;

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    enum Event : std::uint32_t { FrameEnd, IdleCheck };
    void onEvent(std::uint32_t event);
    std::uint32_t& stat() { return stored({STAT}); }
    void setFlags(std::uint32_t set, std::uint32_t clear);
    std::uint32_t dataAsRead() const;
    std::optional<ReceiverSettings> receiverSettings() const;
    void startFrame();
    void endFrame();
    void received(const DecodedFrame& frame);
    void checkIdle();
    void cancelEvents();

    SerialLine txLine_;
    UartReceiver receiver_;
    std::function<bool()> txRouted_;
    std::function<bool()> rxRouted_;
    std::optional<std::uint16_t> txBuffer_;  // written to DATA, not yet in the shifter
    bool shifting_ = false;
    std::vector<LineEdge> frameEdges_;  // the frame being shifted out, as it was put on the wire
    std::optional<VirtualClock::EventId> frameEnd_;
    std::optional<VirtualClock::EventId> idleCheck_;
    std::uint64_t idleFrameEndPs_ = 0;  // the character whose idle time idleCheck_ waits for
    std::uint32_t rxData_ = 0;  // the received character and its error bits, as DATA shows them
    bool idleArmed_ = false;    // IDLE sets only after a character since it was last set
    std::uint64_t lastStartPs_ = 0;
    std::uint32_t sourceHz_ = 0;
    EventSource events_;
};

}  // namespace tdr71x::model
