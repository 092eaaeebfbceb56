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

void typeOnBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options, std::string bytes) {
    if (bytes.empty()) return;
    core.post([&board, typed = options.typed, bytes = std::move(bytes)] {
        if (typed) typed(bytes);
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
