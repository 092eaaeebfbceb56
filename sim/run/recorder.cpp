/*
 * Handlers connected in the constructor append to the logs while the board runs, and the accessors
 * read them back. A console byte goes two ways: raw into console_, and into current_, which moves
 * to done_ at a line feed. restart() empties the logs but leaves the handlers connected, so
 * recording simply goes on.
 */
#include "run/recorder.h"

namespace tdr71x::run {

Recorder::Recorder(model::Board& board) : device_(board.device()) {
    board.terminal().byteReceived.connect([this](const model::TerminalByte& b) {
        const char ch = static_cast<char>(b.value & 0xFFU);
        console_ += ch;
        current_.timePs = b.endPs;
        if (!b.clean()) ++current_.errors;
        if (ch == '\n') {
            // One CR right before the LF goes: "ok\r\n" is stored as "ok", while a CR elsewhere in
            // the line stays.
            if (!current_.text.empty() && current_.text.back() == '\r') current_.text.pop_back();
            done_.push_back(current_);
            current_ = ConsoleLine{0, {}, 0};
        } else {
            current_.text += ch;
        }
    });
    board.glassChanged.connect(
        [this](const model::GlassImage& g) { glass_.push_back({device_.nowPs(), g.text()}); });
    device_.powerModeChanged.connect([this](model::PowerMode m) { power_.push_back({device_.nowPs(), m}); });
    device_.resetDone.connect([this](model::ResetKind k) { resets_.push_back({device_.nowPs(), k}); });
}

void archiveState(model::StateArchive& a, ConsoleLine& l) { a.fields(l.timePs, l.text, l.errors); }
void archiveState(model::StateArchive& a, GlassEvent& e) { a.fields(e.timePs, e.text); }
void archiveState(model::StateArchive& a, PowerEvent& e) { a.fields(e.timePs, e.mode); }
void archiveState(model::StateArchive& a, ResetEvent& e) { a.fields(e.timePs, e.cause); }

void Recorder::archiveState(model::StateArchive& a) { a.fields(console_, done_, current_, glass_, power_, resets_); }

void Recorder::restart() {
    console_.clear();
    done_.clear();
    current_ = ConsoleLine{0, {}, 0};
    glass_.clear();
    power_.clear();
    resets_.clear();
}

std::vector<ConsoleLine> Recorder::lines() const {
    std::vector<ConsoleLine> all = done_;
    // Empty text here means no byte has come since the last LF, so there is no unfinished line to
    // add.
    if (!current_.text.empty()) all.push_back(current_);
    return all;
}

}  // namespace tdr71x::run
