// The waveform dump: a value change dump (IEEE 1364 VCD, with GTKWave's
// string variables for the power mode) of the board's signals at bit level,
// in virtual time:
//
//   lpuart0_tx  wire    LPUART0's transmit line (PTA2), idle high
//   lpuart0_rx  wire    the line the terminal drives into LPUART0 (PTA1)
//   power_mode  string  RUN, SLEEP, STOP or VLLS3
//   lcden       wire    LCD GCR LCDEN
//   rtc_taf     wire    RTC SR TAF, the alarm flag
//
// The timescale is 1 ps, the model's own unit, so every timestamp is the
// model's time exactly. A transmitter reports a frame's edges when the frame
// starts, ahead of the clock: changes wait until the clock has reached them
// and are written in time order, changes at one time in the order the model
// made them. finish() ends the dump at the device's present time; edges
// still ahead of it are not written.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>

#include "model/board.h"

namespace tdr71x::trace {

class VcdWriter {
public:
    // Creates `path` and dumps from the device's present time on. Throws
    // std::runtime_error naming the file if it cannot be created.
    VcdWriter(model::Board& board, const std::filesystem::path& path);
    VcdWriter(model::Board& board, std::ostream& out);
    // Finishes the dump if finish() was not called; a write error is lost then.
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Writes what the clock has reached and the end time; nothing more is
    // written after it. Throws std::runtime_error if the dump could not be written.
    void finish();

private:
    void attach();

    struct State;
    std::shared_ptr<State> state_;  // the device's signals hold it weakly: they outlive the writer
};

}  // namespace tdr71x::trace
