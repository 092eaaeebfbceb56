// The waveform dump: a value change dump (IEEE 1364 VCD, with GTKWave's
// string variables for the power mode) of the board's signals at bit level,
// in virtual time:
//
//   lpuart0_tx  wire    LPUART0's transmit line (PTA2), idle high
//   lpuart0_rx  wire    the line the terminal drives into LPUART0 (PTA1)
//   power_mode  string  RUN, SLEEP, STOP or VLLS3
//   lcden       wire    LCD GCR LCDEN
//   rtc_taf     wire    RTC SR TAF, the alarm flag
//   supply_current  real  the board's supply current in amperes, from the
//                         power model (when the writer is given one)
//
// and, in scope tdr71x.glass, the glass's back-plane and front-plane pins
// (com0_p59 … digit4_p44), each 1 in the phases in which the LCD drives it.
//
// The timescale is 1 ns; edges round to the nearest ns of the model's time.
// A transmitter reports a frame's edges when the frame
// starts, ahead of the clock: changes wait until the clock has reached them
// and are written in time order, changes at one time in the order the model
// made them. finish() ends the dump at the device's present time; edges
// still ahead of it are not written.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/board.h"
#include "model/power_model.h"

namespace tdr71x::trace {

class VcdWriter {
public:
    // Dumps to `path` from the device's present time on; the file appears,
    // whole, at finish(). Throws std::runtime_error naming the file if it
    // cannot be created (not a regular file, no such directory).
    VcdWriter(model::Board& board, const std::filesystem::path& path, model::PowerModel* power = nullptr);
    VcdWriter(model::Board& board, std::ostream& out, model::PowerModel* power = nullptr);
    // Finishes the dump if finish() was not called; a write error is lost then.
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Writes what the clock has reached and the end time; nothing more is
    // written after it. Throws std::runtime_error if the dump could not be written.
    void finish();
    // After finish(): a GTKWave save file for the dump at `vcd` that shows every
    // signal and the whole run. Throws std::runtime_error naming the file.
    void writeSaveFile(const std::filesystem::path& vcd, const std::filesystem::path& save) const;
    // Every variable of this dump by its full name ("tdr71x.lpuart0_tx", "tdr71x.glass.com0_p59").
    std::vector<std::string> signals() const;

private:
    void attach(model::PowerModel* power);

    struct State;
    std::shared_ptr<State> state_;  // the device's signals hold it weakly: they outlive the writer
};

}  // namespace tdr71x::trace
