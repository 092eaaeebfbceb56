/*
 * Models the watchdog without an event per cycle: it keeps a cycle count as of an anchor time, the
 * rate since then, and one clock event for the moment the count runs out. A change of control,
 * clocks or stop state first brings the count up to now with carry, then has schedule work out the
 * event again. A timeout and a bad service both end in `bite`.
 */
#include "cop.h"

#include "../snapshot.h"
#include "sim.h"

namespace tdr71x::model {

namespace {

using u128 = unsigned __int128;

constexpr std::uint32_t kServiceFirst = 0x55;
constexpr std::uint32_t kServiceSecond = 0xAA;

}  // namespace

// The event has fired, so its id is dropped before `bite` goes out; a listener that calls reset
// then finds nothing to cancel.
CopWatchdog::CopWatchdog(VirtualClock& clock)
    : clock_(clock), events_(clock, "COP", [this](std::uint32_t) {
          timeout_.reset();
          bite.emit();
      }) {}

CopWatchdog::~CopWatchdog() { cancel(); }

void CopWatchdog::archiveState(StateArchive& a) {
    a.fields(copc_, clocks_, inStop_, anchorPs_, counted_, rate_, armed_, timeout_);
}

void archiveState(StateArchive& a, CopWatchdog::Clocks& c) { a.fields(c.lpo, c.mcgIrclk, c.oscErclk, c.bus); }

bool CopWatchdog::enabled() const { return Sim::COPC_COPT.get(copc_) != 0; }

// COPT 0 would give 1 cycle here; schedule and service check enabled() before they use the result.
std::uint64_t CopWatchdog::timeoutCycles() const {
    static constexpr unsigned kShort[] = {0, 5, 8, 10};
    static constexpr unsigned kLong[] = {0, 13, 16, 18};
    const std::uint32_t copt = Sim::COPC_COPT.get(copc_);
    return std::uint64_t{1} << (Sim::COPC_COPCLKS.in(copc_) ? kLong[copt] : kShort[copt]);
}

std::uint32_t CopWatchdog::clockHz() const {
    if (inStop_ && !Sim::COPC_COPSTPEN.in(copc_)) return 0;
    switch (Sim::COPC_COPCLKSEL.get(copc_)) {
        case 0: return clocks_.lpo;
        case 1: return clocks_.mcgIrclk;
        case 2: return clocks_.oscErclk;
        default: return clocks_.bus;
    }
}

void CopWatchdog::reset(std::uint32_t copc) {
    copc_ = copc;
    armed_ = false;
    restart();
}

void CopWatchdog::setControl(std::uint32_t copc) {
    if (copc == copc_) return;
    // schedule moves the anchor and replaces the rate, so cycles not carried before it would be
    // lost.
    carry();
    copc_ = copc;
    schedule();
}

void CopWatchdog::setClocks(const Clocks& clocks) {
    if (clocks == clocks_) return;
    carry();
    clocks_ = clocks;
    schedule();
}

void CopWatchdog::setInStop(bool inStop) {
    if (inStop == inStop_) return;
    carry();
    inStop_ = inStop;
    // Without COPSTPEN a stop holds the counter in reset.
    if (inStop && !Sim::COPC_COPSTPEN.in(copc_)) counted_ = 0;
    schedule();
}

void CopWatchdog::service(std::uint32_t value) {
    if (!enabled()) return;
    if (value == kServiceFirst) {
        armed_ = true;
        return;
    }
    if (value == kServiceSecond && armed_) {
        armed_ = false;
        // The window test needs the count as of now. With 1024 cycles the window opens at 1024 -
        // 256 = 768: a service at 767 bites, one at 768 restarts.
        carry();
        // A window asks for the service in the last quarter of the timeout.
        if (Sim::COPC_COPW.in(copc_) && counted_ < timeoutCycles() - timeoutCycles() / 4) {
            bite.emit();
            return;
        }
        restart();
        return;
    }
    bite.emit();
}

void CopWatchdog::carry() {
    // The product needs 128 bits: one second, 10^12 ps, at 24 MHz is already 2.4 * 10^19, more
    // than 64 bits hold.
    if (rate_ != 0) counted_ += static_cast<std::uint64_t>(u128{clock_.now() - anchorPs_} * rate_ / kPsPerSecond);
    anchorPs_ = clock_.now();
}

void CopWatchdog::restart() {
    counted_ = 0;
    anchorPs_ = clock_.now();
    schedule();
}

void CopWatchdog::schedule() {
    cancel();
    anchorPs_ = clock_.now();
    rate_ = enabled() ? clockHz() : 0U;
    if (rate_ == 0) return;
    const std::uint64_t limit = timeoutCycles();
    // A count already past a newly shortened timeout leaves 0 cycles, so the event is due at once.
    const std::uint64_t left = counted_ >= limit ? 0 : limit - counted_;
    const u128 ps = u128{left} * kPsPerSecond;
    // Rounded up, so that the event never comes before the last cycle is complete: 1 cycle at 3 Hz
    // waits 333333333334 ps.
    const auto delay = static_cast<std::uint64_t>((ps + rate_ - 1) / rate_);
    timeout_ = events_.after(delay, 0);
}

void CopWatchdog::cancel() {
    if (timeout_) clock_.cancel(*timeout_);
    timeout_.reset();
}

}  // namespace tdr71x::model
