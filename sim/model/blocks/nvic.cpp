/*
 * Tracks the 32 interrupt lines as bit masks for enabled, pending, active and level, bit n being
 * line n. Line changes and register writes feed the masks, and newly pending bits are announced
 * through pended. nextPending() picks a line, acknowledge() moves it from pending to active, and
 * complete() ends it and pends it again if its level is still high.
 */
#include "nvic.h"

#include "../snapshot.h"

namespace tdr71x::model {

Nvic::Nvic(Device& device) : RegisterBlock(device, "NVIC", kBase, 0x320, kRegisters) {}

void Nvic::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    enabled_ = pending_ = active_ = 0;
    // Lines are levels driven by the peripherals: they survive a reset of the core's view.
    repend();
}

std::uint32_t Nvic::peek(RegisterRef ref) const {
    switch (ref.index) {
        case ISER:
        case ICER: return enabled_;
        case ISPR:
        case ICPR: return pending_;
        default: return stored(ref);
    }
}

std::uint32_t Nvic::onRead(RegisterRef ref, std::uint32_t) { return peek(ref); }

void Nvic::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t written) {
    switch (ref.index) {
        case ISER: enabled_ |= written; break;
        case ICER: enabled_ &= ~written; break;
        case ISPR: pend(written); break;
        case ICPR:
            pending_ &= ~written;
            // A line that is still high and not active becomes pending again at once.
            repend();
            break;
        default: break;
    }
}

void Nvic::archiveInternalState(StateArchive& a) { a.fields(enabled_, pending_, active_, level_); }

void Nvic::setLine(unsigned line, bool high) {
    const std::uint32_t bit = 1U << line;
    const std::uint32_t before = level_;
    level_ = high ? (level_ | bit) : (level_ & ~bit);
    // A high line that is active is only recorded here; complete() pends it later if it is still
    // high. Going low leaves pending_ alone, so a short pulse is not lost.
    if (high && !(active_ & bit)) pend(bit);
    if (level_ != before) changed();
}

std::uint8_t Nvic::priority(unsigned line) const {
    const std::uint32_t word = stored({IPR, static_cast<std::uint16_t>(line / 4)});
    return static_cast<std::uint8_t>(word >> (8 * (line % 4)));
}

std::optional<unsigned> Nvic::nextPending() const {
    const std::uint32_t candidates = enabled_ & pending_ & ~active_;
    std::optional<unsigned> best;
    for (unsigned line = 0; line < kLines; ++line) {
        if (!((candidates >> line) & 1U)) continue;
        if (!best || priority(line) < priority(*best)) best = line;
    }
    return best;
}

void Nvic::acknowledge(unsigned line) {
    pending_ &= ~(1U << line);
    active_ |= 1U << line;
}

void Nvic::complete(unsigned line) {
    active_ &= ~(1U << line);
    repend();
}

void Nvic::repend() { pend(level_ & ~active_); }

void Nvic::pend(std::uint32_t lines) {
    if ((lines & ~pending_) == 0) return;
    pending_ |= lines;
    pended.emit();
}

}  // namespace tdr71x::model
