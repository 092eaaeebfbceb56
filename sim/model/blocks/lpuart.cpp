#include "lpuart.h"

#include "../device.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"BAUD", 0x00, 4, 0x0F000004U, 0xFFFFFFFFU},
    {"STAT", 0x04, 4, 0x00C00000U, 0x3E000000U, 0xC01FC000U},
    {"CTRL", 0x08, 4, 0x00000000U, 0xFFFFFFFFU},
    {"DATA", 0x0C, 4, 0x00001000U, 0x000003FFU},
    {"MATCH", 0x10, 4, 0x00000000U, 0x03FF03FFU},
};

const char* const kNames[] = {"LPUART0", "LPUART1"};
const char* const kTxNames[] = {"LPUART0 TX", "LPUART1 TX"};

constexpr std::uint32_t kBaudSbr = 0x1FFFU;
constexpr std::uint32_t kBaudSbns = 1U << 13;
constexpr std::uint32_t kBaudBothEdge = 1U << 17;
constexpr unsigned kBaudOsrShift = 24;
constexpr std::uint32_t kBaudM10 = 1U << 29;
constexpr std::uint32_t kStatMsbf = 1U << 29;
constexpr std::uint32_t kCtrlPt = 1U << 0;
constexpr std::uint32_t kCtrlPe = 1U << 1;
constexpr std::uint32_t kCtrlIlt = 1U << 2;
constexpr std::uint32_t kCtrlM = 1U << 4;
constexpr unsigned kCtrlIdlecfgShift = 8;
constexpr std::uint32_t kCtrlRe = 1U << 18;
constexpr std::uint32_t kCtrlTe = 1U << 19;
constexpr std::uint32_t kDataRxempt = 1U << 12;
constexpr std::uint32_t kDataFretsc = 1U << 13;
constexpr std::uint32_t kDataParitye = 1U << 14;
constexpr std::uint32_t kDataNoisy = 1U << 15;

// The oversampling ratio of BAUD OSR: 0 means 16, 1 and 2 are reserved.
std::optional<unsigned> ratioOf(std::uint32_t baud) {
    const unsigned field = (baud >> kBaudOsrShift) & 0x1FU;
    if (field == 0) return 16U;
    if (field < 3) return std::nullopt;
    return field + 1U;
}

}  // namespace

Lpuart::Lpuart(Device& device, unsigned index)
    : RegisterBlock(device, kNames[index], baseOf(index), 0x14, kRegisters,
                    ClockGate{0x40048038U, static_cast<std::uint8_t>(20 + index)}),
      index_(index),
      txLine_(kTxNames[index]),
      receiver_(
          device.clock(), [this] { return receiverSettings(); },
          [this](const DecodedFrame& frame) { received(frame); },
          [this](bool active) {
              if (active) lastStartPs_ = this->device().nowPs();
              setFlags(active ? kRaf : 0U, active ? 0U : kRaf);
              this->device().activityChanged.emit();
          }) {}

Lpuart::~Lpuart() { cancelEvents(); }

void Lpuart::cancelEvents() {
    VirtualClock& clock = device().clock();
    if (frameEnd_) clock.cancel(*frameEnd_);
    if (idleCheck_) clock.cancel(*idleCheck_);
    frameEnd_.reset();
    idleCheck_.reset();
}

void Lpuart::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    powerDown();
    rxData_ = 0;
    idleArmed_ = false;
}

void Lpuart::powerDown() {
    const bool wasShifting = shifting_;
    cancelEvents();
    receiver_.stop();  // reports the end of a frame coming in
    txBuffer_.reset();
    shifting_ = false;
    if (wasShifting) device().activityChanged.emit();
}

void Lpuart::connectRx(SerialLine& line) { receiver_.attach(line); }

void Lpuart::setPinRouting(std::function<bool()> txRouted, std::function<bool()> rxRouted) {
    txRouted_ = std::move(txRouted);
    rxRouted_ = std::move(rxRouted);
}

std::uint32_t Lpuart::sourceClockHz() const {
    const Device& d = device();
    const std::uint32_t sopt2 = d.sim().value(Sim::SOPT2);
    const auto byte = [&](std::uint32_t address) { return d.peek(address, 1).value_or(0U); };
    switch ((sopt2 >> (index_ == 0 ? 26U : 28U)) & 0x3U) {
        case 1: return d.clocks().irc48m;
        case 2:  // OSCERCLK: the crystal, while OSC0 CR ERCLKEN lets it out
            return (byte(0x40065000U) & 0x80U) != 0 ? kCrystalHz : 0U;
        case 3: {  // MCGIRCLK: LIRC through its two dividers, while MCG C1 IRCLKEN is set
            if ((byte(0x40064000U) & 0x02U) == 0) return 0U;
            const std::uint32_t lirc = (byte(0x40064001U) & 0x01U) != 0 ? kLirc8MHz : kLirc2MHz;
            const unsigned div1 = (byte(0x40064008U) >> 1) & 0x7U;
            const unsigned div2 = byte(0x40064018U) & 0x7U;
            return (lirc >> div1) >> div2;
        }
        default: return 0U;
    }
}

std::optional<BitTime> Lpuart::bitTime() const {
    if (!device().sim().gateOpen(*gate())) return std::nullopt;
    const std::uint32_t baud = stored({BAUD});
    const std::optional<unsigned> ratio = ratioOf(baud);
    const std::uint32_t sbr = baud & kBaudSbr;
    const std::uint32_t hz = sourceClockHz();
    if (!ratio || sbr == 0 || hz == 0) return std::nullopt;
    return BitTime::ofClock(std::uint64_t{*ratio} * sbr, hz);
}

FrameFormat Lpuart::frameFormat() const {
    const std::uint32_t baud = stored({BAUD});
    const std::uint32_t ctrl = stored({CTRL});
    const bool parity = (ctrl & kCtrlPe) != 0;
    const unsigned characterBits = (baud & kBaudM10) != 0 ? 10U : (ctrl & kCtrlM) != 0 ? 9U : 8U;
    FrameFormat f;
    f.dataBits = static_cast<std::uint8_t>(characterBits - (parity ? 1U : 0U));
    f.parity = !parity ? Parity::None : (ctrl & kCtrlPt) != 0 ? Parity::Odd : Parity::Even;
    f.stopBits = (baud & kBaudSbns) != 0 ? 2 : 1;
    f.msbFirst = (stored({STAT}) & kStatMsbf) != 0;
    return f;
}

void Lpuart::setFlags(std::uint32_t set, std::uint32_t clear) {
    std::uint32_t& s = stat();
    const std::uint32_t before = s;
    s = (s & ~clear) | set;
    if (s != before) changed();
}

std::uint32_t Lpuart::dataAsRead() const {
    return (stored({STAT}) & kRdrf) != 0 ? rxData_ : (rxData_ | kDataRxempt);
}

std::uint32_t Lpuart::peek(RegisterRef ref) const {
    return ref.index == DATA ? dataAsRead() : RegisterBlock::peek(ref);
}

std::uint32_t Lpuart::onRead(RegisterRef ref, std::uint32_t value) {
    if (ref.index != DATA) return value;
    const std::uint32_t seen = dataAsRead();
    const bool full = (stored({STAT}) & kRdrf) != 0;
    // Reading the character frees the receive buffer.
    setFlags(0U, kRdrf);
    if (full) characterRead.emit();
    return seen;
}

bool Lpuart::receiverOn() const { return (stored({CTRL}) & kCtrlRe) != 0; }

void Lpuart::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) {
    switch (ref.index) {
        case DATA:
            // The data register is the receive buffer when read: the byte written goes to the transmitter.
            stored(ref) = before;
            txBuffer_ = static_cast<std::uint16_t>(written & 0x3FFU);
            setFlags(0U, kTdre | kTc);
            startFrame();
            break;
        case CTRL: {
            const std::uint32_t after = stored(ref);
            if ((after & kCtrlTe) != 0 && (before & kCtrlTe) == 0) startFrame();
            if ((after & kCtrlRe) != 0 && (before & kCtrlRe) == 0) receiver_.restart();
            if ((after & kCtrlRe) == 0 && (before & kCtrlRe) != 0) receiver_.stop();
            break;
        }
        case BAUD:
            startFrame();  // a byte may have waited for a baud clock
            break;
        default: break;
    }
}

void Lpuart::startFrame() {
    if (shifting_ || !txBuffer_ || (stored({CTRL}) & kCtrlTe) == 0) return;
    const std::optional<BitTime> bit = bitTime();
    if (!bit) return;

    const FrameFormat format = frameFormat();
    const std::uint64_t now = device().nowPs();
    const std::uint16_t data = *txBuffer_;
    txBuffer_.reset();
    shifting_ = true;
    if (!txRouted_ || txRouted_()) txLine_.drive(encodeFrame(data, format, *bit, now));
    frameEnd_ = device().clock().at(now + bit->span(format.bits()), [this] {
        frameEnd_.reset();
        endFrame();
    });
    setFlags(kTdre, 0U);
    device().activityChanged.emit();
}

void Lpuart::endFrame() {
    shifting_ = false;
    if (!txBuffer_) {
        setFlags(kTc, 0U);
        device().activityChanged.emit();
        return;
    }
    startFrame();
    changed();
}

std::optional<ReceiverSettings> Lpuart::receiverSettings() const {
    if ((stored({CTRL}) & kCtrlRe) == 0) return std::nullopt;
    if (rxRouted_ && !rxRouted_()) return std::nullopt;
    const std::optional<BitTime> bit = bitTime();
    if (!bit) return std::nullopt;
    const std::uint32_t baud = stored({BAUD});
    const unsigned ratio = *ratioOf(baud);
    ReceiverSettings s;
    s.format = frameFormat();
    s.bit = *bit;
    // Samples one baud clock apart, or half of one when both edges sample.
    s.sampleSpacing = ((baud & kBaudBothEdge) != 0 ? 0.5 : 1.0) / ratio;
    return s;
}

void Lpuart::received(const DecodedFrame& frame) {
    std::uint32_t& s = stat();
    if ((s & kOr) != 0) return;  // while OR is set nothing more is stored
    if ((s & kRdrf) != 0) {
        setFlags(kOr, 0U);
        return;
    }
    const FrameFormat format = frameFormat();
    const std::uint32_t baud = stored({BAUD});
    // Ratios 4 to 7 cannot place their samples without BOTHEDGE: what they read is unreliable.
    const bool noisy = frame.noise || (ratioOf(baud).value_or(16U) < 8U && (baud & kBaudBothEdge) == 0);
    std::uint32_t character = frame.data;
    if (format.parity != Parity::None && frame.parityBit) character |= 1U << format.dataBits;
    rxData_ = character | (frame.framingError ? kDataFretsc : 0U) | (frame.parityError ? kDataParitye : 0U) |
              (noisy ? kDataNoisy : 0U);
    setFlags(kRdrf | (noisy ? kNf : 0U) | (frame.framingError ? kFe : 0U) | (frame.parityError ? kPf : 0U), 0U);

    idleArmed_ = true;
    const std::optional<BitTime> bit = bitTime();
    if (!bit) return;
    const std::uint32_t ctrl = stored({CTRL});
    const unsigned idleCharacters = 1U << ((ctrl >> kCtrlIdlecfgShift) & 0x7U);
    // The idle count starts after the start bit or after the stop bit (ILT).
    const std::uint64_t countFrom = frame.startPs + bit->span((ctrl & kCtrlIlt) != 0 ? format.bits() : 1U);
    const std::uint64_t at = std::max(device().nowPs(), countFrom + idleCharacters * bit->span(format.bits()));
    if (idleCheck_) device().clock().cancel(*idleCheck_);
    idleCheck_ = device().clock().at(at, [this, end = frame.endPs] {
        idleCheck_.reset();
        checkIdle(end);
    });
}

void Lpuart::checkIdle(std::uint64_t frameEndPs) {
    // A start bit since that character means the line did not stay idle.
    if (!idleArmed_ || lastStartPs_ > frameEndPs || (stored({CTRL}) & kCtrlRe) == 0) return;
    idleArmed_ = false;
    setFlags(kIdle, 0U);
}

}  // namespace tdr71x::model
