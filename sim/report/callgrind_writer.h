// A profile in the callgrind format, which callgrind_annotate and KCachegrind
// read: per function and instruction (with its source line) the cycles and
// the charge in femtocoulombs, and per call site the calls and what they
// cost inclusively. Exception handlers and sleeps are functions of their own;
// a sleep is called from the instruction that slept.
#pragma once

#include <string>

#include "profile.h"

namespace tdr71x::report {

struct CallgrindOptions {
    std::string command;  // "tdr71x-sim ... IMAGE", for the "cmd:" line
    std::string image;    // the image's path, the object of every function
};

std::string callgrindProfile(const profile::Profile& profile, const CallgrindOptions& options);

}  // namespace tdr71x::report
