/*
 * Connects a session's console with the emulator: waiting for input, a console that prints only
 * notes, and typing or reset requests posted to the core. Typed bytes pass two limits, one when
 * they are posted and one when the posted work runs.
 */
#include "run/front_end.h"

#include <cstdio>
#include <stdexcept>

namespace tdr71x::run {

namespace {

class QuietConsole final : public ConsoleFrontEnd {
public:
    void note(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

}  // namespace

void ConsoleFrontEnd::waitForInput() {
    std::unique_lock lock(inputMutex_);
    // Input that came before the wait is still counted, so its wake-up is not lost. Several
    // arrivals are answered by one return.
    inputCv_.wait(lock, [this] { return inputs_ > 0 || quitRequested(); });
    inputs_ = 0;
}

void ConsoleFrontEnd::inputArrived() {
    {
        std::lock_guard lock(inputMutex_);
        ++inputs_;
    }
    inputCv_.notify_all();
}

std::unique_ptr<ConsoleFrontEnd> makeQuietConsole(ConsoleKind kind, const FrontEndOptions&, model::Board&,
                                                  emu::EmuCore&) {
    if (kind != ConsoleKind::Stdio) throw std::runtime_error("this front end has no terminal to show the console on");
    return std::make_unique<QuietConsole>();
}

namespace {

// Cuts `bytes` to `room`, telling `dropped` how many went.
void keepWithin(std::string& bytes, std::size_t room, const std::function<void(std::size_t)>& dropped) {
    if (bytes.size() <= room) return;
    if (dropped) dropped(bytes.size() - room);
    bytes.resize(room);
}

}  // namespace

void typeOnBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options, std::string bytes) {
    if (options.typeAhead) {
        std::atomic<std::size_t>& ahead = *options.typeAhead;
        const std::size_t waiting = ahead.load();
        // With 65530 bytes on their way there is room for 6, so of 10 typed bytes 4 are dropped.
        keepWithin(bytes, waiting >= kMaxTypeAhead ? 0 : kMaxTypeAhead - waiting, options.typingDropped);
        ahead += bytes.size();
    }
    if (bytes.empty()) return;
    // The options are copied into the work, since it may run after the caller's own are gone.
    core.post([&board, options, bytes = std::move(bytes)]() mutable {
        if (options.typeAhead) {
            *options.typeAhead -= bytes.size();
            // The count on the way has been reduced by the full size added at posting, before this
            // second cut can shorten `bytes`.
            const std::size_t queued = board.terminal().typeAhead();
            keepWithin(bytes, queued >= kMaxTypeAhead ? 0 : kMaxTypeAhead - queued, options.typingDropped);
            if (bytes.empty()) return;
        }
        if (options.typed) options.typed(bytes);
        board.terminal().type(bytes);
    });
}

void resetBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options) {
    core.post([&board, pressed = options.resetPressed] {
        if (pressed) pressed();
        board.device().reset(model::ResetKind::PowerOn);
    });
}

}  // namespace tdr71x::run
