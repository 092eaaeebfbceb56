// LPUART0 and LPUART1: low-power UARTs. Frames leave and arrive at the line
// rate that BAUD and the source clock SIM SOPT2 selects give; the flags change
// when the frames do (TDRE and TC as the shifter empties, RDRF when a byte
// arrives, OR when one arrives before the last was read). The interrupt line
// (NVIC line 12 + index) is high while a flag and its enable in CTRL are both
// set: TDRE (TIE), TC (TCIE), RDRF (RIE), IDLE (ILIE), OR (ORIE), NF (NEIE),
// FE (FEIE) and PF (PEIE).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "../register_block.h"
#include "../signal.h"
#include "../serial_line.h"

namespace tdr71x::model {

class Lpuart : public RegisterBlock {
public:
    enum Reg : std::uint16_t { BAUD, STAT, CTRL, DATA, MATCH };

    // What the model leaves out of the LPUART.
    static constexpr std::string_view kNoMatching = "address matching is not modelled";
    static constexpr std::string_view kNoDma = "the model has no DMA";
    static constexpr std::string_view kNoBreak = "the model neither sends nor detects break characters";
    static constexpr std::string_view kNoEdges = "the model flags no active edge of the receive pin";
    static constexpr std::string_view kNoWakeup = "receiver wake-up is not modelled";
    static constexpr std::string_view kNoLoop = "loop and single-wire modes are not modelled";
    static constexpr std::string_view kNoInversion = "the lines are never inverted";
    static constexpr std::string_view kNoDoze = "the LPUART runs on in SLEEP";
    static constexpr std::string_view kNoNinthBits = "the ninth and tenth data bits pass through DATA only";
    static constexpr std::string_view kNoResync = "the receiver takes its timing from the start bit only";
    static constexpr std::string_view kNoIdlineFlag = "the model does not flag a character after an idle line";

    static constexpr Field BAUD_SBR{"SBR", 0, 13, access::RW, 4};
    static constexpr Field BAUD_SBNS{"SBNS", 13};
    static constexpr Field BAUD_RXEDGIE = Field{"RXEDGIE", 14}.storedOnly(kNoEdges);
    static constexpr Field BAUD_LBKDIE = Field{"LBKDIE", 15}.storedOnly(kNoBreak);
    static constexpr Field BAUD_RESYNCDIS = Field{"RESYNCDIS", 16}.storedOnly(kNoResync);
    static constexpr Field BAUD_BOTHEDGE{"BOTHEDGE", 17};
    static constexpr Field BAUD_MATCFG = Field{"MATCFG", 18, 2}.storedOnly(kNoMatching);
    static constexpr Field BAUD_RDMAE = Field{"RDMAE", 21}.storedOnly(kNoDma);
    static constexpr Field BAUD_TDMAE = Field{"TDMAE", 23}.storedOnly(kNoDma);
    static constexpr Field BAUD_OSR{"OSR", 24, 5, access::RW, 15};  // 0 means a ratio of 16; 1 and 2 are reserved
    static constexpr Field BAUD_M10{"M10", 29};
    static constexpr Field BAUD_MAEN2 = Field{"MAEN2", 30}.storedOnly(kNoMatching);
    static constexpr Field BAUD_MAEN1 = Field{"MAEN1", 31}.storedOnly(kNoMatching);
    static constexpr Field kBaudFields[] = {BAUD_SBR,      BAUD_SBNS,   BAUD_RXEDGIE, BAUD_LBKDIE, BAUD_RESYNCDIS,
                                            BAUD_BOTHEDGE, BAUD_MATCFG, BAUD_RDMAE,   BAUD_TDMAE,  BAUD_OSR,
                                            BAUD_M10,      BAUD_MAEN2,  BAUD_MAEN1};

    static constexpr Field STAT_MA2F = Field{"MA2F", 14, 1, access::W1C}.storedOnly(kNoMatching);
    static constexpr Field STAT_MA1F = Field{"MA1F", 15, 1, access::W1C}.storedOnly(kNoMatching);
    static constexpr Field STAT_PF{"PF", 16, 1, access::W1C};
    static constexpr Field STAT_FE{"FE", 17, 1, access::W1C};
    static constexpr Field STAT_NF{"NF", 18, 1, access::W1C};
    static constexpr Field STAT_OR{"OR", 19, 1, access::W1C};
    static constexpr Field STAT_IDLE{"IDLE", 20, 1, access::W1C};
    static constexpr Field STAT_RDRF{"RDRF", 21, 1, access::RO};
    static constexpr Field STAT_TC{"TC", 22, 1, access::RO, 1};
    static constexpr Field STAT_TDRE{"TDRE", 23, 1, access::RO, 1};
    static constexpr Field STAT_RAF{"RAF", 24, 1, access::RO};
    static constexpr Field STAT_LBKDE = Field{"LBKDE", 25}.storedOnly(kNoBreak);
    static constexpr Field STAT_BRK13 = Field{"BRK13", 26}.storedOnly(kNoBreak);
    static constexpr Field STAT_RWUID = Field{"RWUID", 27}.storedOnly(kNoWakeup);
    static constexpr Field STAT_RXINV = Field{"RXINV", 28}.storedOnly(kNoInversion);
    static constexpr Field STAT_MSBF{"MSBF", 29};
    static constexpr Field STAT_RXEDGIF = Field{"RXEDGIF", 30, 1, access::W1C}.storedOnly(kNoEdges);
    static constexpr Field STAT_LBKDIF = Field{"LBKDIF", 31, 1, access::W1C}.storedOnly(kNoBreak);
    static constexpr Field kStatFields[] = {STAT_MA2F,  STAT_MA1F,  STAT_PF,    STAT_FE,    STAT_NF,      STAT_OR,
                                            STAT_IDLE,  STAT_RDRF,  STAT_TC,    STAT_TDRE,  STAT_RAF,     STAT_LBKDE,
                                            STAT_BRK13, STAT_RWUID, STAT_RXINV, STAT_MSBF,  STAT_RXEDGIF, STAT_LBKDIF};

    static constexpr Field CTRL_PT{"PT", 0};
    static constexpr Field CTRL_PE{"PE", 1};
    static constexpr Field CTRL_ILT{"ILT", 2};
    static constexpr Field CTRL_WAKE = Field{"WAKE", 3}.storedOnly(kNoWakeup);
    static constexpr Field CTRL_M{"M", 4};
    static constexpr Field CTRL_RSRC = Field{"RSRC", 5}.storedOnly(kNoLoop);
    static constexpr Field CTRL_DOZEEN = Field{"DOZEEN", 6}.storedOnly(kNoDoze);
    static constexpr Field CTRL_LOOPS = Field{"LOOPS", 7}.storedOnly(kNoLoop);
    static constexpr Field CTRL_IDLECFG{"IDLECFG", 8, 3};
    static constexpr Field CTRL_M7{"M7", 11};
    static constexpr Field CTRL_MA2IE = Field{"MA2IE", 14}.storedOnly(kNoMatching);
    static constexpr Field CTRL_MA1IE = Field{"MA1IE", 15}.storedOnly(kNoMatching);
    static constexpr Field CTRL_SBK = Field{"SBK", 16}.storedOnly(kNoBreak);
    static constexpr Field CTRL_RWU = Field{"RWU", 17}.storedOnly(kNoWakeup);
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
    static constexpr Field CTRL_TXINV = Field{"TXINV", 28}.storedOnly(kNoInversion);
    static constexpr Field CTRL_TXDIR = Field{"TXDIR", 29}.storedOnly(kNoLoop);
    static constexpr Field CTRL_R9T8 = Field{"R9T8", 30}.storedOnly(kNoNinthBits);
    static constexpr Field CTRL_R8T9 = Field{"R8T9", 31}.storedOnly(kNoNinthBits);
    static constexpr Field kCtrlFields[] = {CTRL_PT,    CTRL_PE,    CTRL_ILT,     CTRL_WAKE,  CTRL_M,     CTRL_RSRC,
                                            CTRL_DOZEEN, CTRL_LOOPS, CTRL_IDLECFG, CTRL_M7,   CTRL_MA2IE, CTRL_MA1IE,
                                            CTRL_SBK,   CTRL_RWU,   CTRL_RE,      CTRL_TE,    CTRL_ILIE,  CTRL_RIE,
                                            CTRL_TCIE,  CTRL_TIE,   CTRL_PEIE,    CTRL_FEIE,  CTRL_NEIE,  CTRL_ORIE,
                                            CTRL_TXINV, CTRL_TXDIR, CTRL_R9T8,    CTRL_R8T9};

    // Read, DATA is the receive buffer with its error bits; written, the
    // character goes to the transmitter.
    static constexpr Field DATA_DATA{"DATA", 0, 10, access::BUF};
    static constexpr Field DATA_IDLINE = Field{"IDLINE", 11, 1, access::RO}.storedOnly(kNoIdlineFlag);
    static constexpr Field DATA_RXEMPT{"RXEMPT", 12, 1, access::RO, 1};
    static constexpr Field DATA_FRETSC{"FRETSC", 13, 1, access::RO};
    static constexpr Field DATA_PARITYE{"PARITYE", 14, 1, access::RO};
    static constexpr Field DATA_NOISY{"NOISY", 15, 1, access::RO};
    static constexpr Field kDataFields[] = {DATA_DATA,   DATA_IDLINE,  DATA_RXEMPT,
                                            DATA_FRETSC, DATA_PARITYE, DATA_NOISY};

    static constexpr Field MATCH_MA1 = Field{"MA1", 0, 10}.storedOnly(kNoMatching);
    static constexpr Field MATCH_MA2 = Field{"MA2", 16, 10}.storedOnly(kNoMatching);
    static constexpr Field kMatchFields[] = {MATCH_MA1, MATCH_MA2};

    static constexpr RegisterSpec kRegisters[] = {
        {"BAUD", 0x00, 4, kBaudFields}, {"STAT", 0x04, 4, kStatFields}, {"CTRL", 0x08, 4, kCtrlFields},
        {"DATA", 0x0C, 4, kDataFields}, {"MATCH", 0x10, 4, kMatchFields},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == MATCH + 1);

    // The interrupt enables of CTRL, each with the STAT flag it raises the line for.
    static constexpr InterruptSource kInterruptSources[] = {
        {&CTRL_TIE, &STAT_TDRE}, {&CTRL_TCIE, &STAT_TC}, {&CTRL_RIE, &STAT_RDRF}, {&CTRL_ILIE, &STAT_IDLE},
        {&CTRL_ORIE, &STAT_OR},  {&CTRL_NEIE, &STAT_NF}, {&CTRL_FEIE, &STAT_FE},  {&CTRL_PEIE, &STAT_PF},
    };
    // The NVIC line of LPUART0; LPUART1's is the next.
    static constexpr unsigned kLine = 12;

    // `index` 0 or 1 for LPUART0 or LPUART1.
    Lpuart(Device& device, unsigned index);
    ~Lpuart() override;

    static std::uint32_t baseOf(unsigned index) { return 0x40054000U + 0x1000U * index; }
    unsigned index() const { return index_; }

    void reset(ResetKind kind) override;
    // A reset or VLLS3 powers the instance off, and so does a clock gate that
    // closes: what waits in the transmit buffer is lost, nothing more is
    // received, and a frame on the wire is cut where it is, its pin left at
    // the level it had (held, as the pins are in VLLS3).
    void powerDown();
    // The pin is no longer held: an idle line is high again.
    void releasePin();

    // A character came in on the line: stored in DATA, or dropped, as an
    // overrun drops it while the one before waits unread (or OR is set).
    enum class CharacterReceived : std::uint8_t { Stored, Dropped };
    Signal<CharacterReceived> characterReceived;
    // The firmware took a received character out of DATA.
    Signal<> characterRead;
    // The firmware waits for a character: it read STAT twice in a row (with
    // no character and no write to this LPUART between) and found none, the
    // receiver on and nothing left to send. A scripted terminal types the next
    // byte then, once the firmware reads, not while it still finishes the last answer.
    Signal<> characterAwaited;
    bool receiverOn() const;
    // A frame is being shifted out; one is coming in (STAT RAF: from its start bit to its stop bit).
    bool transmitting() const { return shifting_; }
    bool receiving() const { return STAT_RAF.in(stored({STAT})); }
    // A flag with its enable set: the level of the interrupt line.
    bool interruptRequested() const;
    // Outputs the device wires: the interrupt line's level, as it changes.
    Signal<bool> interrupt;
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
    void setFlags(std::uint32_t set, std::uint32_t clear);
    void updateLine();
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
    unsigned emptyPolls_ = 0;   // reads of STAT in a row that found no character (characterAwaited)
    std::uint64_t lastStartPs_ = 0;
    std::uint32_t sourceHz_ = 0;
    EventSource events_;
    unsigned index_;
    bool lineHigh_ = false;
};

}  // namespace tdr71x::model
