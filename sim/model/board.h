// The evaluation board: the TDR71X, the S401M16KR glass on the LCD
// controller's pins, and the terminal at the other end of the console's
// serial link on PTA1 (the device's receive line) and PTA2 (its transmit
// line). The device knows nothing of what the board puts on its pins.
#pragma once

#include "device.h"
#include "glass.h"
#include "signal.h"
#include "terminal.h"

namespace tdr71x::model {

class Board {
public:
    // The console's pins.
    static constexpr Pin kConsoleRx{0, 1};
    static constexpr Pin kConsoleTx{0, 2};

    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Device& device() { return device_; }
    const Device& device() const { return device_; }
    Terminal& terminal() { return terminal_; }

    // What the glass shows.
    const GlassImage& glass() const { return glass_; }
    Signal<GlassImage> glassChanged;

    // ---- Snapshots: the device, the terminal and the glass (see Device::save).
    void save(Snapshot& snapshot) const;
    // A SnapshotError leaves the board as it was.
    void restore(const Snapshot& snapshot);

private:
    void updateGlass();

    Device device_;
    Terminal terminal_;
    GlassImage glass_;
};

}  // namespace tdr71x::model
