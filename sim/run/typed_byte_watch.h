// Every byte typed at the console's terminal follows one of two ways: the
// firmware reads it, or it is lost on the way. A byte is lost when it comes
// while the receiver is off (VLLS3, a reset, RE clear), when it overruns the
// byte before it that waits unread, or when a reset or VLLS3 takes it from
// DATA before the firmware read it. The watch follows each byte from the
// terminal to the firmware and tells of each one lost, with why.
//
// The typist says, before typing, who types the next bytes and whether their
// loss fails the run (a script's), is allowed (the Enter after a key), is
// expected (a scenario that sends into a sleep), or is only told (a person at
// the console). Bytes sent with a fault on purpose are followed to keep the
// order, but never told of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "model/board.h"
#include "model/signal.h"
#include "model/snapshot.h"

namespace tdr71x::run {

enum class LossRule : std::uint8_t {
    Told,      // typed by a person: a lost byte is told, the run goes on
    Fails,     // typed by a script: a lost byte fails the run
    Allowed,   // the Enter a terminal sends after a key: lost or read, either is right
    Expected,  // the scenario says it is lost: read, it fails the run
};

struct LostByte {
    std::uint64_t typedPs = 0;  // when it was typed
    std::uint64_t lostPs = 0;   // when it was lost
    std::uint8_t value = 0;
    std::string why;  // "the receiver is off", ...
    LossRule rule = LossRule::Told;
    std::uint64_t ordinal = 0;  // the how-manieth byte typed, from 0
    void archiveState(model::StateArchive& a) { a.fields(typedPs, lostPs, value, why, rule, ordinal); }
};

// A byte whose loss was expected, read by the firmware all the same.
struct UnexpectedRead {
    std::uint64_t typedPs = 0;
    std::uint8_t value = 0;
};

class TypedByteWatch {
public:
    explicit TypedByteWatch(model::Board& board);
    TypedByteWatch(const TypedByteWatch&) = delete;
    TypedByteWatch& operator=(const TypedByteWatch&) = delete;

    // On the emulator's thread, just before `count` bytes go to the terminal
    // (with Terminal::type, without a fault): how their loss counts.
    void typing(std::size_t count, LossRule rule);

    // A new run on the same board: nothing typed before counts in it.
    void restart();

    // The bytes on their way and those lost so far, in a snapshot.
    void archiveState(model::StateArchive& a);

    // On the emulator's thread, as it happens.
    model::Signal<LostByte> lost;
    model::Signal<UnexpectedRead> readThoughExpectedLost;

    // The first kKeptLost bytes lost, and how many were in all.
    static constexpr std::size_t kKeptLost = 1000;
    const std::vector<LostByte>& lostBytes() const { return lostBytes_; }
    std::uint64_t lostCount() const { return lostCount_; }
    // The ordinal the next byte typed will have.
    std::uint64_t nextOrdinal() const { return nextOrdinal_; }

private:
    struct Rule {
        std::uint64_t typedPs;
        LossRule rule;
        std::uint64_t ordinal;
        void archiveState(model::StateArchive& a) { a.fields(typedPs, rule, ordinal); }
    };
    enum class Where : std::uint8_t { OnTheLine, InData };
    struct Byte {
        Rule rule;
        std::uint8_t value;
        std::uint64_t endPs;  // its frame's end
        Where where;
        bool watched;  // false: sent with a fault on purpose
        void archiveState(model::StateArchive& a) { a.fields(rule, value, endPs, where, watched); }
    };

    void sent(const model::TerminalByte& b);
    void received(model::Lpuart::CharacterReceived what);
    void read();
    // Every byte still on its way or in DATA is lost for `why`.
    void loseAll(const std::string& why);
    // The bytes whose frames ended before now without coming in.
    void loseUnarrived();
    void lose(const Byte& b, const std::string& why);

    model::Device& device_;
    std::deque<Rule> rules_;  // said, not yet on the line
    std::deque<Byte> bytes_;  // on the line or in DATA, in the order they were sent
    std::uint64_t nextOrdinal_ = 0;
    std::vector<LostByte> lostBytes_;
    std::uint64_t lostCount_ = 0;
};

// "'2'", "0x0D": a typed byte for messages.
std::string describeByte(std::uint8_t value);

}  // namespace tdr71x::run
