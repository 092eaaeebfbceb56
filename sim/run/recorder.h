// What a run showed, with the virtual time of each thing: every byte the
// terminal received (and the lines they make), every change of the glass,
// every power-mode change and every reset. Scripts wait on it; reports are
// made from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/board.h"

namespace tdr71x::run {

struct ConsoleLine {
    std::uint64_t timePs;  // when its last byte arrived
    std::string text;      // without its CR LF
    unsigned errors = 0;   // bytes that arrived with a framing, parity or noise error
};

struct GlassEvent {
    std::uint64_t timePs;
    std::string text;  // GlassImage::text()
};

struct PowerEvent {
    std::uint64_t timePs;
    model::PowerMode mode;
};

struct ResetEvent {
    std::uint64_t timePs;
    model::ResetKind cause;
};

void archiveState(model::StateArchive& a, ConsoleLine& line);
void archiveState(model::StateArchive& a, GlassEvent& event);
void archiveState(model::StateArchive& a, PowerEvent& event);
void archiveState(model::StateArchive& a, ResetEvent& event);

class Recorder {
public:
    explicit Recorder(model::Board& board);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const std::string& console() const { return console_; }
    // Every line, the unfinished last one included.
    std::vector<ConsoleLine> lines() const;
    const std::vector<GlassEvent>& glass() const { return glass_; }
    const std::vector<PowerEvent>& power() const { return power_; }
    const std::vector<ResetEvent>& resets() const { return resets_; }

    void archiveState(model::StateArchive& a);

    // Forgets everything recorded (a board's next run).
    void restart();

private:
    model::Device& device_;
    std::string console_;
    std::vector<ConsoleLine> done_;
    ConsoleLine current_{0, {}, 0};
    std::vector<GlassEvent> glass_;
    std::vector<PowerEvent> power_;
    std::vector<ResetEvent> resets_;
};

}  // namespace tdr71x::run
