#include "systick.h"

#include "../clock_tree.h"
#include "../snapshot.h"

namespace tdr71x::model {

namespace {

using u128 = unsigned __int128;

}  // namespace

Systick::Systick(Device& device)
    : RegisterBlock(device, "SysTick", kBase, 0x10, kRegisters),
      events_(clock(), "SysTick", [this](std::uint32_t event) { onEvent(event); }) {}

void Systick::archiveInternalState(StateArchive& a) {
    a.fields(anchorPs_, processorHz_, rate_, nextWrap_, wrapEvent_);
}

void Systick::onEvent(std::uint32_t event) {
    if (event != Wrap) return;
    stored({CTRL}) |= CTRL_COUNTFLAG.mask();
    changed();
    if (CTRL_TICKINT.in(stored({CTRL}))) tick.emit();
    const std::uint32_t load = stored({LOAD});
    if (load == 0) return;
    nextWrap_ += std::uint64_t{load} + 1;
    scheduleNextWrap();
}

void Systick::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    clock().cancel(wrapEvent_);
    anchorPs_ = now();
    rate_ = 0;
}

std::uint32_t Systick::rate() const {
    const std::uint32_t ctrl = stored({CTRL});
    if (!CTRL_ENABLE.in(ctrl) || !CTRL_CLKSOURCE.in(ctrl)) return 0;
    return processorHz_;
}

std::uint64_t Systick::cyclesSinceAnchor() const {
    if (rate_ == 0) return 0;
    return static_cast<std::uint64_t>(u128{now() - anchorPs_} * rate_ / kPsPerSecond);
}

// From `start` (the stored VAL at the anchor) the counter counts down to 0,
// reloads LOAD on the next cycle and counts down again.
std::uint32_t Systick::valueAfter(std::uint64_t cycles, std::uint32_t load) const {
    const std::uint32_t start = stored({VAL});
    if (cycles <= start) return static_cast<std::uint32_t>(start - cycles);
    if (load == 0) return 0;
    const std::uint64_t sinceZero = cycles - start;  // >= 1: the first of these reloads
    return load - static_cast<std::uint32_t>((sinceZero - 1) % (std::uint64_t{load} + 1));
}

std::uint32_t Systick::peek(RegisterRef ref) const {
    if (ref.index == VAL) return valueAfter(cyclesSinceAnchor(), stored({LOAD}));
    return stored(ref);
}

void Systick::anchor(std::uint32_t value) {
    clock().cancel(wrapEvent_);
    stored({VAL}) = value;
    anchorPs_ = now();
    rate_ = rate();
    scheduleWrap();
}

void Systick::scheduleWrap() {
    if (rate_ == 0) return;
    const std::uint32_t start = stored({VAL});
    const std::uint32_t load = stored({LOAD});
    if (start != 0) {
        nextWrap_ = start;
    } else if (load != 0) {
        nextWrap_ = std::uint64_t{load} + 1;
    } else {
        return;  // stays at 0: no 1-to-0 transition ever comes
    }
    scheduleNextWrap();
}

// Wraps are counted in cycles from the one anchor, so a long run of them does
// not drift. Without TICKINT a wrap only sets COUNTFLAG: quiet, so that a core
// counting wraps runs through them; with it the wrap pends the SysTick
// exception and is loud (a CTRL write reschedules).
void Systick::scheduleNextWrap() {
    const u128 ps = u128{nextWrap_} * kPsPerSecond;
    const auto delay = static_cast<std::uint64_t>((ps + rate_ - 1) / rate_);
    wrapEvent_ = events_.at(anchorPs_ + delay, Wrap,
                            CTRL_TICKINT.in(stored({CTRL})) ? VirtualClock::Kind::Loud : VirtualClock::Kind::Quiet);
}

void Systick::setProcessorClock(std::uint32_t hz) {
    processorHz_ = hz;
    if (rate() == rate_) return;
    anchor(peek({VAL}));
}

std::uint32_t Systick::onRead(RegisterRef ref, std::uint32_t value) {
    if (ref.index != VAL) return value;
    // The value moves with every cycle: a core polling it is not idle.
    if (rate_ != 0) changed();
    return peek(ref);
}

void Systick::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t) {
    switch (ref.index) {
        case CTRL:
            // The count so far ran at the old rate; carry it over.
            anchor(peek({VAL}));
            break;
        case LOAD:
            // A new LOAD takes effect at the next reload; the count so far used the old one.
            anchor(valueAfter(cyclesSinceAnchor(), before));
            break;
        case VAL:
            // Any write clears the counter and COUNTFLAG.
            stored({CTRL}) &= ~CTRL_COUNTFLAG.mask();
            anchor(0);
            break;
        default: break;
    }
}

}  // namespace tdr71x::model
