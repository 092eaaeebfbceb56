// The S401M16KR glass on the evaluation board: four seven-segment digits with
// decimal points, wired to the LCD controller's pins. Which segments are lit
// follows from the controller's waveforms the way the glass sees them, using the
// board's wiring, not the firmware's tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tdr71x::model {

class Lcd;

// Segment bits of one digit position.
namespace segment {
inline constexpr std::uint8_t a = 1U << 0;  // top
inline constexpr std::uint8_t b = 1U << 1;  // upper right
inline constexpr std::uint8_t c = 1U << 2;  // lower right
inline constexpr std::uint8_t d = 1U << 3;  // bottom
inline constexpr std::uint8_t e = 1U << 4;  // lower left
inline constexpr std::uint8_t f = 1U << 5;  // upper left
inline constexpr std::uint8_t g = 1U << 6;  // middle
inline constexpr std::uint8_t dp = 1U << 7; // decimal point
}  // namespace segment

// What the glass shows: the lit segments of each position, left to right.
struct GlassImage {
    std::array<std::uint8_t, 4> digits{};

    bool dark() const { return digits == std::array<std::uint8_t, 4>{}; }
    bool operator==(const GlassImage&) const = default;

    // Four characters, one per position: the digit its segments form, a space
    // when it is dark, '?' for any other pattern; a '.' follows a position whose
    // decimal point is lit.
    std::string text() const;

    // Three lines of a seven-segment drawing, each ending in '\n'.
    std::string picture() const;

    // Segment bits of the digits 0 to 9.
    static std::uint8_t segmentsOf(int digit);
};

// The board's wiring of the glass to LCD pins.
struct GlassWiring {
    // LCD pin of COM0..COM3.
    static constexpr std::array<std::uint8_t, 4> comPins{59, 60, 14, 15};
    // LCD pins of each position: its first and its second front-plane line.
    static constexpr std::array<std::array<std::uint8_t, 2>, 4> frontPins{{{20, 24}, {26, 27}, {40, 42}, {43, 44}}};
    // Segment at the crossing of COM n with a position's first / second line.
    static constexpr std::array<std::array<std::uint8_t, 2>, 4> segments{{
        {segment::d, segment::dp},
        {segment::e, segment::c},
        {segment::g, segment::b},
        {segment::f, segment::a},
    }};
};

// A segment is lit when its front-plane line is driven in a phase in which its
// COM line is active. A COM line is driven only from a pin that is pin-enabled
// and back-plane enabled, a front-plane line only from a pin-enabled pin that is
// not a back plane. Nothing is lit while the controller is off, or while it is
// stopped because the device is in a stop mode with LCDSTP set.
GlassImage decodeGlass(const Lcd& lcd, bool deviceInStop);

}  // namespace tdr71x::model
