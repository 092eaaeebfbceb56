/*
 * Simulates one UART on virtual time, with a transmit path and a receive path that meet in STAT. A
 * write to DATA fills txBuffer_, startFrame() moves it to the shifter and schedules FrameEnd, and
 * endFrame() either starts the next waiting byte or sets TC. Incoming frames reach received(),
 * which fills rxData_ and schedules the idle check. Flag changes go through setFlags(), so the
 * interrupt level follows them; code that changes STAT or CTRL by another way has to call
 * updateLine() itself.
 */
#include "lpuart.h"

#include <algorithm>

#include "../snapshot.h"

namespace tdr71x::model {

namespace {

const char* const kNames[] = {"LPUART0", "LPUART1"};
const char* const kTxNames[] = {"LPUART0 TX", "LPUART1 TX"};
const char* const kReceiverNames[] = {"LPUART0 receiver", "LPUART1 receiver"};

// The oversampling ratio of BAUD OSR: 0 means 16, 1 and 2 are reserved.
std::optional<unsigned> ratioOf(std::uint32_t baud) {
    const unsigned field = Lpuart::BAUD_OSR.get(baud);
    if (field == 0) return 16U;
    if (field < 3) return std::nullopt;
    // The field holds the ratio less one: 3 gives 4, the lowest ratio, and the reset value 15
    // gives 16.
    return field + 1U;
}

}  // namespace

Lpuart::Lpuart(Device& device, unsigned index)
    : RegisterBlock(device, kNames[index], baseOf(index), 0x14, kRegisters),
      txLine_(kTxNames[index]),
      receiver_(
          clock(), kReceiverNames[index], [this] { return receiverSettings(); },
          [this](const DecodedFrame& frame) { received(frame); },
          [this](bool active) {
              // checkIdle() compares this time with the end of the character it waits on.
              if (active) lastStartPs_ = now();
              setFlags(active ? STAT_RAF.mask() : 0U, active ? 0U : STAT_RAF.mask());
              noteActivity();
          }),
      events_(clock(), kNames[index], [this](std::uint32_t event) { onEvent(event); }),
      index_(index) {}

void Lpuart::archiveInternalState(StateArchive& a) {
    a.fields(txLine_, receiver_, txBuffer_, shifting_, frameEdges_, frameEnd_, idleCheck_, idleFrameEndPs_, rxData_,
             idleArmed_, lastStartPs_, sourceHz_, lineHigh_, emptyPolls_);
}

void Lpuart::onEvent(std::uint32_t event) {
    switch (event) {
        case FrameEnd:
            // The id is dropped first because endFrame() may start another frame, which stores a
            // new id here.
            frameEnd_.reset();
            endFrame();
            break;
        case IdleCheck:
            idleCheck_.reset();
            checkIdle();
            break;
        default: break;
    }
}

Lpuart::~Lpuart() { cancelEvents(); }

void Lpuart::cancelEvents() {
    if (frameEnd_) clock().cancel(*frameEnd_);
    if (idleCheck_) clock().cancel(*idleCheck_);
    frameEnd_.reset();
    idleCheck_.reset();
}

void Lpuart::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    powerDown();
    rxData_ = 0;
    idleArmed_ = false;
    emptyPolls_ = 0;
    // The register reset does not pass through setFlags(), so the interrupt level is worked out
    // again here.
    updateLine();
}

void Lpuart::powerDown() {
    const bool wasShifting = shifting_;
    cancelEvents();
    receiver_.stop();  // reports the end of a frame coming in
    txBuffer_.reset();
    // The edge list is empty when the pin was not routed at the frame's start; there is then
    // nothing on the wire to cut.
    if (shifting_ && !frameEdges_.empty()) {
        // The frame on the wire stops where it is; the pin keeps the level it had.
        const std::uint64_t t = now();
        bool level = true;
        // The last edge not later than now gives the level, which relies on edges in time order:
        // low at 0, high at 100 and low at 200, cut at 150, leaves the pin high.
        for (const LineEdge& e : frameEdges_)
            if (e.timePs <= t) level = e.level;
        txLine_.cut(t, level);
    }
    frameEdges_.clear();
    shifting_ = false;
    if (wasShifting) noteActivity();
}

void Lpuart::releasePin() {
    if (!txLine_.levelAt(now())) {
        const LineEdge idle{now(), true};
        txLine_.drive(std::span(&idle, 1));
    }
}

void Lpuart::connectRx(SerialLine& line) { receiver_.attach(line); }

void Lpuart::setPinRouting(std::function<bool()> txRouted, std::function<bool()> rxRouted) {
    txRouted_ = std::move(txRouted);
    rxRouted_ = std::move(rxRouted);
}

std::optional<BitTime> Lpuart::bitTime() const {
    if (!clocked()) return std::nullopt;
    const std::uint32_t baud = stored({BAUD});
    const std::optional<unsigned> ratio = ratioOf(baud);
    const std::uint32_t sbr = BAUD_SBR.get(baud);
    const std::uint32_t hz = sourceClockHz();
    if (!ratio || sbr == 0 || hz == 0) return std::nullopt;
    // One bit lasts ratio times SBR source clocks: at 8 MHz with ratio 16 and SBR 4 that is 64
    // clocks, or 8 us.
    return BitTime::ofClock(std::uint64_t{*ratio} * sbr, hz);
}

FrameFormat Lpuart::frameFormat() const {
    const std::uint32_t baud = stored({BAUD});
    const std::uint32_t ctrl = stored({CTRL});
    const bool parity = CTRL_PE.in(ctrl);
    // M10 wins over M, and M over M7. Parity takes one of these bits, so M with PE gives eight
    // data bits and a parity bit.
    const unsigned characterBits = BAUD_M10.in(baud) ? 10U : CTRL_M.in(ctrl) ? 9U : CTRL_M7.in(ctrl) ? 7U : 8U;
    FrameFormat f;
    f.dataBits = static_cast<std::uint8_t>(characterBits - (parity ? 1U : 0U));
    f.parity = !parity ? Parity::None : CTRL_PT.in(ctrl) ? Parity::Odd : Parity::Even;
    f.stopBits = BAUD_SBNS.in(baud) ? 2 : 1;
    f.msbFirst = STAT_MSBF.in(stored({STAT}));
    return f;
}

void Lpuart::setFlags(std::uint32_t set, std::uint32_t clear) {
    std::uint32_t& stat = stored({STAT});
    const std::uint32_t before = stat;
    stat = (stat & ~clear) | set;
    if (stat == before) return;
    changed();
    updateLine();
}

bool Lpuart::interruptRequested() const { return anyRequested(kInterruptSources, stored({CTRL}), stored({STAT})); }

void Lpuart::updateLine() {
    const bool high = interruptRequested();
    if (high == lineHigh_) return;
    lineHigh_ = high;
    interrupt.emit(high);
}

std::uint32_t Lpuart::dataAsRead() const {
    // Reading does not erase rxData_, so an empty buffer shows the last character again, with
    // RXEMPT set.
    return STAT_RDRF.in(stored({STAT})) ? rxData_ : (rxData_ | DATA_RXEMPT.mask());
}

std::uint32_t Lpuart::peek(RegisterRef ref) const {
    return ref.index == DATA ? dataAsRead() : RegisterBlock::peek(ref);
}

std::uint32_t Lpuart::onRead(RegisterRef ref, std::uint32_t value) {
    if (ref.index == STAT) {
        const bool waiting = receiverOn() && !STAT_RDRF.in(value) && STAT_TDRE.in(value) && STAT_TC.in(value);
        // The signal comes on exactly the second empty poll; further polls stay silent until
        // something sets the count back to 0.
        if (!waiting) emptyPolls_ = 0;
        else if (++emptyPolls_ == 2) characterAwaited.emit();
        return value;
    }
    if (ref.index != DATA) return value;
    emptyPolls_ = 0;
    // Taken before RDRF is cleared, or the value returned would carry RXEMPT.
    const std::uint32_t seen = dataAsRead();
    const bool full = STAT_RDRF.in(stored({STAT}));
    // Reading the character frees the receive buffer.
    setFlags(0U, STAT_RDRF.mask());
    if (full) characterRead.emit();
    return seen;
}

bool Lpuart::receiverOn() const { return CTRL_RE.in(stored({CTRL})); }

void Lpuart::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) {
    emptyPolls_ = 0;
    switch (ref.index) {
        case DATA:
            // A byte still waiting in the buffer is overwritten.
            txBuffer_ = static_cast<std::uint16_t>(DATA_DATA.get(written));
            // Both flags drop before startFrame(), which sets TDRE again at once if the shifter is
            // free; TC stays clear until the last frame ends.
            setFlags(0U, STAT_TDRE.mask() | STAT_TC.mask());
            startFrame();
            break;
        case CTRL: {
            const std::uint32_t after = stored(ref);
            // Raising TE sends a byte written while the transmitter was off. Clearing TE does not
            // stop a frame already in the shifter.
            if (CTRL_TE.in(after) && !CTRL_TE.in(before)) startFrame();
            if (CTRL_RE.in(after) && !CTRL_RE.in(before)) receiver_.restart();
            if (!CTRL_RE.in(after) && CTRL_RE.in(before)) receiver_.stop();
            updateLine();  // an enable changed, or a flag the frame moved
            break;
        }
        case STAT: updateLine(); break;  // a flag cleared
        case BAUD:
            startFrame();  // a byte may have waited for a baud clock
            break;
        default: break;
    }
}

void Lpuart::startFrame() {
    // On each early return the byte stays in txBuffer_ for a later call. A frame under way keeps
    // its timing even if BAUD changes, as its edges and end are fixed when it starts.
    if (shifting_ || !txBuffer_ || !CTRL_TE.in(stored({CTRL}))) return;
    const std::optional<BitTime> bit = bitTime();
    if (!bit) return;

    const FrameFormat format = frameFormat();
    const std::uint64_t start = now();
    const std::uint16_t data = *txBuffer_;
    txBuffer_.reset();
    shifting_ = true;
    frameEdges_.clear();
    // An unrouted pin sees no edges, but the frame still takes its full time and moves the flags.
    if (!txRouted_ || txRouted_()) {
        frameEdges_ = encodeFrame(data, format, *bit, start);
        txLine_.drive(frameEdges_);
    }
    frameEnd_ = events_.at(start + bit->span(format.bits()), FrameEnd);
    setFlags(STAT_TDRE.mask(), 0U);
    noteActivity();
}

void Lpuart::endFrame() {
    shifting_ = false;
    if (!txBuffer_) {
        setFlags(STAT_TC.mask(), 0U);
        noteActivity();
        return;
    }
    startFrame();
    changed();
}

std::optional<ReceiverSettings> Lpuart::receiverSettings() const {
    if (!receiverOn()) return std::nullopt;
    if (rxRouted_ && !rxRouted_()) return std::nullopt;
    const std::optional<BitTime> bit = bitTime();
    if (!bit) return std::nullopt;
    const std::uint32_t baud = stored({BAUD});
    // bitTime() gave a value, so the ratio is not a reserved one and can be dereferenced.
    const unsigned ratio = *ratioOf(baud);
    ReceiverSettings s;
    s.format = frameFormat();
    s.bit = *bit;
    // Samples one baud clock apart, or half of one when both edges sample.
    s.sampleSpacing = (BAUD_BOTHEDGE.in(baud) ? 0.5 : 1.0) / ratio;
    return s;
}

void Lpuart::received(const DecodedFrame& frame) {
    const std::uint32_t stat = stored({STAT});
    // The first overrun sets OR and keeps the unread character. Reading DATA then frees the
    // buffer, yet characters are still dropped until OR is cleared.
    if (STAT_OR.in(stat)) {  // while OR is set nothing more is stored
        characterReceived.emit(CharacterReceived::Dropped);
        return;
    }
    if (STAT_RDRF.in(stat)) {
        setFlags(STAT_OR.mask(), 0U);
        characterReceived.emit(CharacterReceived::Dropped);
        return;
    }
    characterReceived.emit(CharacterReceived::Stored);
    const FrameFormat format = frameFormat();
    const std::uint32_t baud = stored({BAUD});
    // Ratios 4 to 7 cannot place their samples without BOTHEDGE: what they read is unreliable.
    const bool noisy = frame.noise || (ratioOf(baud).value_or(16U) < 8U && !BAUD_BOTHEDGE.in(baud));
    std::uint32_t character = frame.data;
    // The parity bit sits just above the data: with seven data bits, 0x41 and a parity bit of 1
    // read as 0xC1.
    if (format.parity != Parity::None && frame.parityBit) character |= 1U << format.dataBits;
    rxData_ = character | (frame.framingError ? DATA_FRETSC.mask() : 0U) |
              (frame.parityError ? DATA_PARITYE.mask() : 0U) | (noisy ? DATA_NOISY.mask() : 0U);
    // One call sets RDRF and the error flags together, so an interrupt handler finds them all.
    setFlags(STAT_RDRF.mask() | (noisy ? STAT_NF.mask() : 0U) | (frame.framingError ? STAT_FE.mask() : 0U) |
                 (frame.parityError ? STAT_PF.mask() : 0U),
             0U);

    idleArmed_ = true;
    const std::optional<BitTime> bit = bitTime();
    if (!bit) return;
    const std::uint32_t ctrl = stored({CTRL});
    const unsigned idleCharacters = 1U << CTRL_IDLECFG.get(ctrl);
    // The idle count starts after the start bit or after the stop bit (ILT).
    const std::uint64_t countFrom = frame.startPs + bit->span(CTRL_ILT.in(ctrl) ? format.bits() : 1U);
    // With 10-bit frames of 80 us and IDLECFG 2, four characters take 320 us: the check falls 328
    // us after the start bit began, or 400 us with ILT. The maximum keeps it from lying in the
    // past.
    const std::uint64_t at = std::max(now(), countFrom + idleCharacters * bit->span(format.bits()));
    // A newer character replaces the pending check, so at most one is outstanding.
    if (idleCheck_) clock().cancel(*idleCheck_);
    idleFrameEndPs_ = frame.endPs;
    idleCheck_ = events_.at(at, IdleCheck);
}

void Lpuart::checkIdle() {
    // A start bit since that character means the line did not stay idle.
    if (!idleArmed_ || lastStartPs_ > idleFrameEndPs_ || !receiverOn()) return;
    // Clearing IDLE on a line that stays quiet does not bring it back; another stored character
    // must arm it first.
    idleArmed_ = false;
    setFlags(STAT_IDLE.mask(), 0U);
}

}  // namespace tdr71x::model
