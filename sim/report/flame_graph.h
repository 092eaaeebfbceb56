// A flame graph of a profile as an SVG file for a browser: each calling
// context a box as wide as its share of the run's charge (or cycles), its
// callees stacked on it; contexts of one function under one caller drawn as
// one. Exception handlers stand beside the program as roots of their own,
// sleeps in blue on the function that slept. Hovering a box shows its
// figures.
#pragma once

#include <string>

#include "profile.h"

namespace tdr71x::report {

enum class FlameWeight : std::uint8_t { Charge, Cycles };

struct FlameOptions {
    FlameWeight weight = FlameWeight::Charge;
    std::string title;  // the image, say
};

std::string flameGraph(const profile::Profile& profile, const FlameOptions& options);

}  // namespace tdr71x::report
