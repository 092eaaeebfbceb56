#include "cli/board_view.h"

#include "run/alarm.h"
#include "text/numbers.h"

namespace tdr71x::cli {

BoardView::BoardView(model::Board& board, std::function<void(const std::string&)> out, bool sharesConsoleLines)
    : device_(board.device()), out_(std::move(out)), sharesConsoleLines_(sharesConsoleLines) {
    board.glassChanged.connect([this](const model::GlassImage& g) {
        const std::string stamp = text::seconds(device_.nowPs());
        add({stamp, "glass at " + stamp + ": \"" + g.text() + "\"\n" + g.picture(), true});
    });
    device_.powerModeChanged.connect([this, shown = model::PowerMode::Run](model::PowerMode m) mutable {
        // WFI naps come and go: neither they nor the RUN after each get a line.
        if (m == model::PowerMode::Sleep || m == model::PowerMode::Stop || m == shown) return;
        shown = m;
        const std::string stamp = text::seconds(device_.nowPs());
        add({stamp, stamp + ": " + std::string(model::toString(m)) + (m == model::PowerMode::Vlls3 ? run::alarmIn(device_) : "") + "\n"});
    });
    device_.resetDone.connect([this](model::ResetKind k) {
        const std::string stamp = text::seconds(device_.nowPs());
        add({stamp, stamp + ": reset (" + std::string(model::toString(k)) + ")\n"});
    });
    device_.storedOnlyChanged.connect([this](const model::StoredOnlyChange& c) {
        const std::string stamp = text::seconds(c.timePs);
        add({stamp, stamp + ": " + c.describe() + "\n"});
    });
    if (sharesConsoleLines_)
        board.terminal().byteReceived.connect([this](const model::TerminalByte& b) { consoleByte(static_cast<char>(b.value)); });
    releaser_ = std::thread([this] { waitAndRelease(); });
}

BoardView::~BoardView() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        release(true);
    }
    changed_.notify_all();
    releaser_.join();
}

void BoardView::line(const std::string& text) {
    const std::string stamp = text::seconds(device_.nowPs());
    add({stamp, stamp + ": " + text + "\n"});
}

void BoardView::flush() {
    std::lock_guard lock(mutex_);
    release(true);
}

void BoardView::add(Line line) {
    std::lock_guard lock(mutex_);
    // A glass drawn again at the same time stamp: the one line shows the glass as it was left.
    if (line.glass && !held_.empty() && held_.back().glass && held_.back().stamp == line.stamp) {
        held_.back() = std::move(line);
    } else {
        // Whatever the glass showed before a line of a later time, or before another line, is final.
        if (!held_.empty() && held_.back().glass && (!line.glass || held_.back().stamp != line.stamp)) {
            held_.back().glass = false;
        }
        held_.push_back(std::move(line));
    }
    deadline_ = std::chrono::steady_clock::now() + kHoldMs;
    release(false);
    changed_.notify_all();
}

void BoardView::consoleByte(char c) {
    std::lock_guard lock(mutex_);
    midLine_ = c != '\n';
    if (!midLine_) release(false);
}

void BoardView::release(bool all) {
    if (!all && midLine_) return;
    std::string text;
    while (!held_.empty()) {
        // The last glass may yet be drawn again at its time stamp.
        if (!all && held_.size() == 1 && held_.front().glass) break;
        text += held_.front().text;
        held_.pop_front();
    }
    if (!text.empty()) out_(text);
}

void BoardView::waitAndRelease() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (held_.empty()) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !quit_) release(true);
    }
}

}  // namespace tdr71x::cli
