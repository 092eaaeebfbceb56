/*
 * Works out which segments of the glass are lit from the LCD controller's pins and waveforms, and
 * renders them as text or as a drawing. decodeGlass fills a GlassImage with one byte of segment
 * bits per position, and text() and picture() read only those bytes. The digit table serves both
 * directions: segmentsOf goes from digit to pattern, text() from pattern back to digit.
 */
#include "glass.h"

#include "blocks/lcd.h"

namespace tdr71x::model {

namespace {

constexpr std::array<std::uint8_t, 10> kDigitSegments{
    segment::a | segment::b | segment::c | segment::d | segment::e | segment::f,              // 0
    segment::b | segment::c,                                                                  // 1
    segment::a | segment::b | segment::d | segment::e | segment::g,                           // 2
    segment::a | segment::b | segment::c | segment::d | segment::g,                           // 3
    segment::b | segment::c | segment::f | segment::g,                                        // 4
    segment::a | segment::c | segment::d | segment::f | segment::g,                           // 5
    segment::a | segment::c | segment::d | segment::e | segment::f | segment::g,              // 6
    segment::a | segment::b | segment::c,                                                     // 7
    segment::a | segment::b | segment::c | segment::d | segment::e | segment::f | segment::g, // 8
    segment::a | segment::b | segment::c | segment::d | segment::f | segment::g,              // 9
};

}  // namespace

// at() throws std::out_of_range for 10 and above, and for a negative digit too, which the cast
// turns into a huge index.
std::uint8_t GlassImage::segmentsOf(int digit) { return kDigitSegments.at(static_cast<std::size_t>(digit)); }

std::string GlassImage::text() const {
    std::string out;
    for (const std::uint8_t lit : digits) {
        // The point is masked off first, so a 7 with its point lit (0x87) still matches the
        // pattern 0x07 and comes out as "7.".
        const std::uint8_t seven = lit & static_cast<std::uint8_t>(~segment::dp);
        char ch = '?';
        if (seven == 0) ch = ' ';
        // The ten patterns are distinct and none is 0, so at most one matches and a dark position
        // keeps its space.
        for (int d = 0; d < 10; ++d)
            if (kDigitSegments[static_cast<std::size_t>(d)] == seven) ch = static_cast<char>('0' + d);
        out += ch;
        if (lit & segment::dp) out += '.';
    }
    return out;
}

std::string GlassImage::picture() const {
    std::string top, mid, bottom;
    auto on = [](std::uint8_t lit, std::uint8_t seg, char ch) { return (lit & seg) ? ch : ' '; };
    for (const std::uint8_t lit : digits) {
        top += {' ', on(lit, segment::a, '_'), ' ', ' '};
        mid += {on(lit, segment::f, '|'), on(lit, segment::g, '_'), on(lit, segment::b, '|'), ' '};
        bottom += {on(lit, segment::e, '|'), on(lit, segment::d, '_'), on(lit, segment::c, '|'), on(lit, segment::dp, '.')};
    }
    return top + "\n" + mid + "\n" + bottom + "\n";
}

GlassImage decodeGlass(const Lcd& lcd, bool deviceInStop) {
    GlassImage image;
    if (!lcd.enabled() || (deviceInStop && lcd.stopsInStopModes())) return image;

    const std::uint8_t phases = lcd.phaseMask();
    for (std::size_t com = 0; com < GlassWiring::comPins.size(); ++com) {
        const std::uint8_t comPin = GlassWiring::comPins[com];
        if (!lcd.pinEnabled(comPin) || !lcd.backPlane(comPin)) continue;
        // Waveform bits outside the phase mask are dropped here, so they cannot light anything in
        // the test below.
        const std::uint8_t comPhases = lcd.waveform(comPin) & phases;
        for (std::size_t pos = 0; pos < GlassWiring::frontPins.size(); ++pos) {
            for (std::size_t line = 0; line < 2; ++line) {
                const std::uint8_t pin = GlassWiring::frontPins[pos][line];
                if (!lcd.pinEnabled(pin) || lcd.backPlane(pin)) continue;
                // One shared phase is enough: COM phases 0x01 light a front plane with waveform
                // 0x05 but not one with 0x04. The OR collects the segments that the four COM lines
                // contribute to the same position.
                if (lcd.waveform(pin) & comPhases) image.digits[pos] |= GlassWiring::segments[com][line];
            }
        }
    }
    return image;
}

}  // namespace tdr71x::model
