/*
 * Follows typed bytes by order alone: the receiver's signals carry no identity, so the first
 * queued byte in the matching state is taken as the one meant. A rule waits until an unfaulted
 * byte is sent, and that byte then waits on the line and in DATA until it is read or lost. Frames
 * that ended without arriving are cleared first when a byte is sent or received, or the matching
 * would slip by one.
 */
#include "run/typed_byte_watch.h"

#include <cstdio>

namespace tdr71x::run {

std::string describeByte(std::uint8_t value) {
    // A quote is printable but left out, so it gives 0x27 and not three quotes in a row.
    if (value >= 0x20 && value < 0x7F && value != '\'') return std::string("'") + static_cast<char>(value) + "'";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

TypedByteWatch::TypedByteWatch(model::Board& board) : device_(board.device()) {
    board.terminal().byteSent.connect([this](const model::TerminalByte& b) { sent(b); });
    model::Lpuart& lpuart = device_.lpuart(0);
    lpuart.characterReceived.connect([this](model::Lpuart::CharacterReceived what) { received(what); });
    lpuart.characterRead.connect([this] { read(); });
    device_.resetDone.connect([this](model::ResetKind) {
        loseAll("the device was reset before the firmware read it");
    });
    device_.powerModeChanged.connect([this](model::PowerMode mode) {
        if (mode == model::PowerMode::Vlls3) loseAll("the device went into VLLS3 before the firmware read it");
    });
}

// nextOrdinal_ goes on counting, so bytes of the new run do not repeat ordinals of the last one.
void TypedByteWatch::restart() {
    rules_.clear();
    bytes_.clear();
    lostBytes_.clear();
    lostCount_ = 0;
}

void TypedByteWatch::archiveState(model::StateArchive& a) {
    a.fields(rules_, bytes_, nextOrdinal_, lostBytes_, lostCount_);
}

void TypedByteWatch::typing(std::size_t count, LossRule rule) {
    for (std::size_t i = 0; i < count; ++i) rules_.push_back({device_.nowPs(), rule, nextOrdinal_++});
}

void TypedByteWatch::sent(const model::TerminalByte& b) {
    loseUnarrived();
    const bool watched = b.fault == model::FrameFault::None;
    Rule rule{b.startPs, LossRule::Told, 0};
    // A faulted byte takes no rule, or it would use up the one meant for the next byte typed and
    // shift the rules after it.
    if (watched) {
        if (!rules_.empty()) {
            rule = rules_.front();
            rules_.pop_front();
        } else {
            rule.ordinal = nextOrdinal_++;  // typed at the terminal without a word: told only
        }
    }
    const Byte byte{rule, static_cast<std::uint8_t>(b.value & 0xFFU), b.endPs, Where::OnTheLine, watched};
    const model::Lpuart& lpuart = device_.lpuart(0);
    // A byte lost here is not queued, so a later signal cannot be matched to it.
    if (device_.powerMode() == model::PowerMode::Vlls3) return lose(byte, "the device is in VLLS3: its receiver is off");
    if (!lpuart.receiverOn()) return lose(byte, "the receiver is off");
    bytes_.push_back(byte);
}

void TypedByteWatch::received(model::Lpuart::CharacterReceived what) {
    loseUnarrived();
    for (auto it = bytes_.begin(); it != bytes_.end(); ++it) {
        if (it->where != Where::OnTheLine) continue;
        if (what == model::Lpuart::CharacterReceived::Stored) {
            it->where = Where::InData;
        } else {
            // The arriving byte is the lost one; the one in DATA stays queued for its read.
            lose(*it, "it came while the byte before it waited unread (an overrun)");
            bytes_.erase(it);
        }
        return;
    }
}

void TypedByteWatch::read() {
    for (auto it = bytes_.begin(); it != bytes_.end(); ++it) {
        if (it->where != Where::InData) continue;
        if (it->watched && it->rule.rule == LossRule::Expected)
            readThoughExpectedLost.emit(UnexpectedRead{it->rule.typedPs, it->value});
        bytes_.erase(it);
        return;
    }
}

void TypedByteWatch::loseUnarrived() {
    // A frame ends after its stop bit is sampled: one past its end and not in is lost.
    const std::uint64_t now = device_.nowPs();
    std::erase_if(bytes_, [&](const Byte& b) {
        // At its exact end a byte still counts as on the way: with an end of 1000 ps it is lost
        // from 1001 on.
        if (b.where != Where::OnTheLine || b.endPs >= now) return false;
        lose(b, "the receiver went off while it came");
        return true;
    });
}

void TypedByteWatch::loseAll(const std::string& why) {
    for (const Byte& b : bytes_) lose(b, b.where == Where::InData ? why : "the receiver went off while it came");
    bytes_.clear();
}

void TypedByteWatch::lose(const Byte& b, const std::string& why) {
    if (!b.watched) return;
    ++lostCount_;
    const LostByte l{b.rule.typedPs, device_.nowPs(), b.value, why, b.rule.rule, b.rule.ordinal};
    // Byte 1001 is still counted and signalled, but not kept.
    if (lostBytes_.size() < kKeptLost) lostBytes_.push_back(l);
    lost.emit(l);
}

}  // namespace tdr71x::run
