// The board's lines beside a console: the glass whenever it changes, power
// modes, resets and the first change of each field the model only stores,
// each stamped with its virtual time.
//
// Two pictures of the glass at one time stamp are one line, the later: a
// firmware that blanks the glass and draws it again within the millisecond
// shows the glass it drew. A console that shares the board's screen (standard
// output beside standard error, the user's terminal) has its lines kept
// whole: while it is in the middle of one, the board's lines wait for its
// line feed. Nothing waits longer than kHoldMs of wall time (then it comes
// out as it is), nor past flush().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "model/board.h"

namespace tdr71x::cli {

class BoardView {
public:
    static constexpr auto kHoldMs = std::chrono::milliseconds(30);

    // `out` takes one or more whole lines, from the emulator's thread or the
    // view's own; `sharesConsoleLines`: wait for the console's line ends.
    BoardView(model::Board& board, std::function<void(const std::string&)> out, bool sharesConsoleLines);
    ~BoardView();
    BoardView(const BoardView&) = delete;
    BoardView& operator=(const BoardView&) = delete;

    // Everything held, now.
    void flush();
    // A line about the board from elsewhere (a byte typed and lost), stamped
    // with the virtual time; on the emulator's thread.
    void line(const std::string& text);

private:
    struct Line {
        std::string stamp;  // "1.006 s"
        std::string text;
        bool glass = false;
    };
    void add(Line line);
    void consoleByte(char c);
    // With mutex_ held: writes what may go; `all`: everything, whatever waits for what.
    void release(bool all);
    void waitAndRelease();

    model::Device& device_;
    std::function<void(const std::string&)> out_;
    const bool sharesConsoleLines_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Line> held_;
    bool midLine_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    bool quit_ = false;
    std::thread releaser_;
};

}  // namespace tdr71x::cli
