/*
 * Turns a frame into timed level changes on a wire and decodes it again, in picoseconds of virtual
 * time. encodeFrame lays out the whole frame at once, and SerialLine::drive stores its edges,
 * which may lie ahead of the clock, and signals the receivers. A receiver finds a falling edge,
 * checks the start bit at its last sample, then waits until the last stop bit and reads all bits
 * back from the stored edges. The line therefore has to keep every edge from the receiver's
 * horizon on until the frame is decoded.
 */
#include "serial_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "snapshot.h"

namespace tdr71x::model {

namespace {

// The noise glitch sits on the middle sample of the first data bit and is
// narrower than any receiver's sample spacing, so majority still reads the
// bit right while the three samples disagree.
constexpr double kGlitchFrom = 1.49;
// The first data bit runs from 1 to 2 bit times. With a spacing of 1/16 the outer samples fall at
// 1.4375 and 1.5625, outside the glitch, and only the one at 1.5 is flipped.
constexpr double kGlitchTo = 1.51;

// Callers rule out Parity::None first, since anything but Even is computed as Odd here. For data
// 0x07 (three ones), Even gives 1 and Odd gives 0.
bool parityOf(unsigned data, unsigned bits, Parity parity) {
    unsigned ones = 0;
    for (unsigned i = 0; i < bits; ++i) ones += (data >> i) & 1U;
    const bool odd = (ones & 1U) != 0;
    // The parity bit makes the count of ones even (Even) or odd (Odd).
    return parity == Parity::Even ? odd : !odd;
}

}  // namespace

std::uint64_t BitTime::span(double bits) const {
    // This overload rounds to the nearest picosecond, while the unsigned one truncates: at 115200
    // baud, half a bit is 4340277.8 ps and becomes 4340278.
    const long double ps = static_cast<long double>(bits) * numerator / denominator;
    return static_cast<std::uint64_t>(std::llround(ps));
}

std::string_view toString(FrameFault fault) {
    switch (fault) {
        case FrameFault::None: return "none";
        case FrameFault::Framing: return "framing";
        case FrameFault::Parity: return "parity";
        case FrameFault::Noise: return "noise";
        case FrameFault::Break: return "break";
        case FrameFault::Overrun: return "overrun";
    }
    return "?";
}

// Builds one level per bit time, then keeps only the changes. Data 0x00 in 8 data bits, no parity,
// 1 stop bit gives two edges: low at bit 0 and high at bit 9.
std::vector<LineEdge> encodeFrame(std::uint16_t data, const FrameFormat& format, const BitTime& bit,
                                  std::uint64_t startPs, FrameFault fault) {
    const unsigned word = data;  // shifted as unsigned: a uint16_t would be promoted to int
    std::vector<bool> levels;
    levels.push_back(false);  // start bit
    for (unsigned i = 0; i < format.dataBits; ++i) {
        const unsigned index = format.msbFirst ? format.dataBits - 1U - i : i;
        levels.push_back(((word >> index) & 1U) != 0);
    }
    if (format.parity != Parity::None) {
        const bool p = parityOf(word, format.dataBits, format.parity);
        levels.push_back(fault == FrameFault::Parity ? !p : p);
    }
    for (unsigned i = 0; i < format.stopBits; ++i) levels.push_back(!(i == 0 && fault == FrameFault::Framing));
    // Replaces the levels built so far: a 10-bit format gives 20 low bit times.
    if (fault == FrameFault::Break) levels.assign(2U * format.bits(), false);

    std::vector<LineEdge> edges;
    bool level = true;
    auto put = [&](std::uint64_t t, bool l) {
        if (l == level) return;
        edges.push_back({t, l});
        level = l;
    };
    for (unsigned k = 0; k < levels.size(); ++k) {
        put(startPs + bit.span(k), levels[k]);
        if (k == 1 && fault == FrameFault::Noise) {
            put(startPs + bit.span(kGlitchFrom), !levels[k]);
            put(startPs + bit.span(kGlitchTo), levels[k]);
        }
    }
    // Adds an edge only if the last level was low, as after a break or a single low stop bit. The
    // cast selects the integer span; a size_t would be ambiguous between the two overloads.
    put(startPs + bit.span(static_cast<unsigned>(levels.size())), true);
    return edges;
}

void archiveState(StateArchive& a, LineEdge& edge) { a.fields(edge.timePs, edge.level); }
void archiveState(StateArchive& a, FrameFormat& f) { a.fields(f.dataBits, f.parity, f.stopBits, f.msbFirst); }
void archiveState(StateArchive& a, BitTime& bit) { a.fields(bit.numerator, bit.denominator); }
void archiveState(StateArchive& a, ReceiverSettings& s) { a.fields(s.format, s.bit, s.sampleSpacing); }

// ---- SerialLine

void SerialLine::archiveState(StateArchive& a) {
    // Reader ids are indices into horizons_, so a loaded state with another count would not match
    // the ids the attached receivers hold.
    const std::size_t readers = horizons_.size();
    a.fields(levelBefore_, last_, edges_, horizons_);
    if (horizons_.size() != readers) a.malformed("its line " + name_ + " has another count of readers");
}

void SerialLine::drive(std::span<const LineEdge> edges) {
    bool any = false;
    for (const LineEdge& e : edges) {
        if (e.timePs < last_.timePs)
            throw std::logic_error("line " + name_ + ": an edge was driven before the last one");
        // A dropped edge leaves last_ alone, so it does not move the earliest time allowed for the
        // next one.
        if (e.level == last_.level) continue;
        edges_.push_back(e);
        last_ = e;
        edgeDriven.emit(e);
        any = true;
    }
    forget();
    // Emitted after all edges are stored, so a receiver that looks now sees the whole frame and
    // not just its start.
    if (any) driven.emit();
}

void SerialLine::cut(std::uint64_t timePs, bool level) {
    if (last_.timePs <= timePs) return;  // nothing was put on the wire after that
    while (!edges_.empty() && edges_.back().timePs > timePs) edges_.pop_back();
    // levelBefore_ may already hold the level of a withdrawn edge, because forget() folds future
    // edges into it when no reader needs them.
    if (edges_.empty()) levelBefore_ = level;
    last_ = {timePs, level};
    withdrawn.emit(timePs);
}

bool SerialLine::levelAt(std::uint64_t timePs) const {
    // An edge at exactly timePs already counts. With a fall at 100, levelAt(100) is low and
    // levelAt(99) is the level before.
    const auto after = std::upper_bound(edges_.begin(), edges_.end(), timePs,
                                        [](std::uint64_t t, const LineEdge& e) { return t < e.timePs; });
    return after == edges_.begin() ? levelBefore_ : std::prev(after)->level;
}

std::optional<std::uint64_t> SerialLine::fallingEdgeFrom(std::uint64_t timePs) const {
    auto it = std::lower_bound(edges_.begin(), edges_.end(), timePs,
                               [](const LineEdge& e, std::uint64_t t) { return e.timePs < t; });
    // drive() drops edges that keep the level, so a stored low edge is a fall.
    for (; it != edges_.end(); ++it)
        if (!it->level) return it->timePs;
    return std::nullopt;
}

SerialLine::ReaderId SerialLine::addReader(std::uint64_t horizonPs) {
    horizons_.push_back(horizonPs);
    return horizons_.size() - 1;
}

void SerialLine::setHorizon(ReaderId reader, std::uint64_t horizonPs) {
    // An unknown reader throws. Moving a horizon back does not bring dropped edges back.
    horizons_.at(reader) = horizonPs;
    forget();
}

void SerialLine::forget() {
    // With no reader nothing looks back: only the present level matters.
    const std::uint64_t horizon = horizons_.empty() ? UINT64_MAX
                                                    : *std::min_element(horizons_.begin(), horizons_.end());
    // An edge exactly at the horizon stays, so a start bit at the very start of a search can still
    // be found.
    while (!edges_.empty() && edges_.front().timePs < horizon) {
        levelBefore_ = edges_.front().level;
        edges_.pop_front();
    }
}

// ---- UartReceiver

UartReceiver::UartReceiver(VirtualClock& clock, std::string name, SettingsFn settings, FrameFn frame, ActiveFn active)
    : self_(std::make_shared<UartReceiver*>(this)),
      clock_(clock),
      settingsFn_(std::move(settings)),
      frameFn_(std::move(frame)),
      activeFn_(std::move(active)),
      events_(clock, std::move(name), [this](std::uint32_t event) { onEvent(event); }) {}

void UartReceiver::archiveState(StateArchive& a) {
    a.fields(running_, receiving_, searchFromPs_, current_, pending_, frameEdgePs_, frameNoisy_);
}

void UartReceiver::onEvent(std::uint32_t event) {
    // Cleared before the handlers run, because they store the id of the next event here.
    pending_.reset();
    if (event == CheckStart)
        checkStart();
    else if (event == Finish)
        finish();
}

// The event callback holds a plain `this`, so no event may stay pending once the receiver is gone.
UartReceiver::~UartReceiver() { cancelPending(); }

void UartReceiver::attach(SerialLine& line) {
    if (line_) throw std::logic_error("a receiver follows one line");
    line_ = &line;
    reader_ = line.addReader(running_ ? searchFromPs_ : UINT64_MAX);
    // Signal has no disconnect, so the slot stays on the line; once self_ is destroyed, lock()
    // fails and the slot does nothing.
    line.driven.connect([weak = std::weak_ptr<UartReceiver*>(self_)] {
        if (const auto self = weak.lock()) (*self)->look();
    });
}

void UartReceiver::cancelPending() {
    if (pending_) clock_.cancel(*pending_);
    pending_.reset();
}

void UartReceiver::restart() {
    stop();
    running_ = true;
    searchFromPs_ = clock_.now();
    look();
}

void UartReceiver::stop() {
    cancelPending();
    running_ = false;
    // A receiver that is off needs no history.
    if (line_) line_->setHorizon(reader_, UINT64_MAX);
    // receiving_ is set at the falling edge, but activeFn_(true) comes only after the start bit is
    // confirmed, so a false can arrive with no true before it.
    if (receiving_) {
        receiving_ = false;
        if (activeFn_) activeFn_(false);
    }
}

void UartReceiver::look() {
    // Edges driven during a frame are ignored here; finish() looks again and picks them up.
    if (!running_ || receiving_ || !line_) return;
    line_->setHorizon(reader_, searchFromPs_);
    const std::optional<std::uint64_t> edge = line_->fallingEdgeFrom(searchFromPs_);
    if (!edge) return;
    const std::optional<ReceiverSettings> settings = settingsFn_();
    if (!settings) {
        // Nothing clocks the receiver (or the line does not reach it): this
        // frame passes unseen, not just its start bit.
        searchFromPs_ = std::max(*edge + 1, line_->lastEdgePs());
        // No event is scheduled, so the search resumes at the next driven signal or restart().
        return;
    }
    // The copy holds for the whole frame, so a settings change without a restart takes effect at
    // the next start bit.
    current_ = *settings;
    receiving_ = true;
    frameEdgePs_ = *edge;
    frameNoisy_ = false;
    // The last start bit sample, 0.5625 bit times after the edge at the default spacing, or now if
    // that has passed.
    const std::uint64_t at = std::max(clock_.now(), *edge + current_.bit.span(0.5 + current_.sampleSpacing));
    pending_ = events_.at(at, CheckStart);
}

bool UartReceiver::sample(std::uint64_t edgePs, unsigned bit, bool& noisy) const {
    const double middle = bit + 0.5;
    const double s = current_.sampleSpacing;
    const bool a = line_->levelAt(edgePs + current_.bit.span(middle - s));
    const bool b = line_->levelAt(edgePs + current_.bit.span(middle));
    const bool c = line_->levelAt(edgePs + current_.bit.span(middle + s));
    // Only ever set, never cleared, so one flag gathers the noise of all bits a caller samples.
    if (a != b || b != c) noisy = true;
    return (a && b) || (b && c) || (a && c);
}

void UartReceiver::checkStart() {
    const std::uint64_t edgePs = frameEdgePs_;
    bool noisy = false;
    if (sample(edgePs, 0, noisy)) {
        // A glitch, not a start bit: look again after it.
        receiving_ = false;
        searchFromPs_ = clock_.now();
        look();
        return;
    }
    if (activeFn_) activeFn_(true);
    const unsigned bits = current_.format.bits();
    // The last sample of the last stop bit: for 10 bits at the default spacing, 9.5625 bit times
    // after the edge.
    const std::uint64_t at =
        std::max(clock_.now(), edgePs + current_.bit.span(static_cast<double>(bits) - 0.5 + current_.sampleSpacing));
    frameNoisy_ = noisy;
    pending_ = events_.at(at, Finish);
}

void UartReceiver::finish() {
    const std::uint64_t edgePs = frameEdgePs_;
    bool noisy = frameNoisy_;
    DecodedFrame frame;
    frame.startPs = edgePs;
    const FrameFormat& f = current_.format;
    for (unsigned i = 0; i < f.dataBits; ++i) {
        const bool b = sample(edgePs, 1U + i, noisy);
        // With msbFirst and 8 data bits, the first bit received goes to bit 7.
        const unsigned index = f.msbFirst ? f.dataBits - 1U - i : i;
        if (b) frame.data = static_cast<std::uint16_t>(frame.data | (1U << index));
    }
    unsigned next = 1U + f.dataBits;
    if (f.parity != Parity::None) {
        frame.parityBit = sample(edgePs, next++, noisy);
        frame.parityError = frame.parityBit != parityOf(frame.data, f.dataBits, f.parity);
    }
    for (unsigned i = 0; i < f.stopBits; ++i)
        if (!sample(edgePs, next++, noisy)) frame.framingError = true;
    frame.noise = noisy;
    frame.endPs = clock_.now();

    // State is settled before the callbacks, so frameFn_ may call stop() or restart(); the look()
    // below then returns at once if the receiver is off or already on a new frame.
    receiving_ = false;
    // The search resumes inside the last stop bit, ahead of a frame that follows directly. A line
    // still low has no new falling edge, so a long break is not decoded again.
    searchFromPs_ = clock_.now();
    if (activeFn_) activeFn_(false);
    frameFn_(frame);
    look();
}

}  // namespace tdr71x::model
