/*
 * Joins the terminal and the LCD glass to the device's pins. The constructor makes the
 * connections; after that, each LCD output change decodes the glass again, and glassChanged fires
 * only when the image differs.
 */
#include "board.h"

namespace tdr71x::model {

Board::Board() : terminal_(device_.clock()) {
    // The terminal's line reaches LPUART0 and leaves it while the console's
    // pins carry the LPUART's lines.
    Lpuart& console = device_.lpuart(0);
    terminal_.listen(console.txLine());
    console.connectRx(terminal_.txLine());
    // The lambdas look at the pins when called, so a changed pin mux counts without new wiring.
    console.setPinRouting([this] { return device_.pinCarries(kConsoleTx, PinFunction::Lpuart0Tx); },
                          [this] { return device_.pinCarries(kConsoleRx, PinFunction::Lpuart0Rx); });
    device_.lcdOutputChanged.connect([this] { updateGlass(); });
    updateGlass();
}

void Board::save(Snapshot& snapshot) const {
    device_.save(snapshot);
    snapshot.save("terminal", terminal_);
    snapshot.save("glass", glass_.digits);
}

void Board::restore(const Snapshot& snapshot) {
    Snapshot before;
    // Taken first because put can throw after the device has already changed.
    save(before);
    const auto put = [this](const Snapshot& s) {
        device_.restore(s);
        s.restore("terminal", terminal_);
        s.restore("glass", glass_.digits);
    };
    try {
        put(snapshot);
    } catch (const SnapshotError&) {
        put(before);
        throw;
    }
}

void Board::updateGlass() {
    const GlassImage now = decodeGlass(device_.lcd(), device_.lcdStopped());
    // An LCD change that leaves the picture alike stops here.
    if (now == glass_) return;
    glass_ = now;
    glassChanged.emit(glass_);
}

}  // namespace tdr71x::model
