/*
 * Keeps the latest read per slot of a small hashed table and reports whether a new one matches it.
 * After a match proves misleading, backOff makes repeats swallow later matches.
 */
#include "wait_detector.h"

#include <algorithm>

#include "model/snapshot.h"

namespace tdr71x::core {

namespace {

constexpr std::uint32_t kFirstBackOff = 4;
constexpr std::uint32_t kLongestBackOff = 1U << 16;

}  // namespace

WaitDetector::Entry& WaitDetector::entryFor(std::uint32_t site, std::uint32_t address) {
    return entries_[((site >> 1) ^ (address >> 2) * 7U) % entries_.size()];
}

bool WaitDetector::repeats(const PollRead& read) {
    Entry& e = entryFor(read.site, read.address);
    const bool same = e.site == read.site && e.address == read.address;
    const bool repeat = same && e.value == read.value && e.versionBefore == read.versionBefore;
    // Another pair sharing the slot is evicted along with its back-off; the same pair with a new
    // value keeps both counters.
    if (!same) e = Entry{};
    e.site = read.site;
    e.address = read.address;
    e.value = read.value;
    e.versionBefore = read.versionBefore;
    if (!repeat) return false;
    if (e.passOver > 0) {
        --e.passOver;
        return false;
    }
    return true;
}

void WaitDetector::backOff(std::uint32_t site, std::uint32_t address) {
    Entry& e = entryFor(site, address);
    if (e.site != site || e.address != address) return;
    // Successive calls give 4, 16, 64 and so on up to 65536, then stay there.
    e.backOff = std::min(kLongestBackOff, e.backOff == 0 ? kFirstBackOff : e.backOff * 4);
    e.passOver = e.backOff;
}

void WaitDetector::forget() { entries_.fill(Entry{}); }

void WaitDetector::archiveState(model::StateArchive& a) {
    for (Entry& e : entries_) a.fields(e.site, e.address, e.value, e.versionBefore, e.passOver, e.backOff);
}

std::uint64_t wholePassesBefore(std::uint64_t now, std::uint64_t period, std::uint64_t deadline) {
    if (period == 0 || deadline <= now) return 0;
    // The - 1 keeps the landing strictly before the deadline: now 100, period 10, deadline 130
    // gives 29 / 10 = 2, so cycle 120.
    return (deadline - now - 1) / period;
}

}  // namespace tdr71x::core
