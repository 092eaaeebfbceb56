#include "rtc.h"

#include "../clock_tree.h"
#include "../snapshot.h"

namespace tdr71x::model {

namespace {

using u128 = unsigned __int128;

constexpr std::uint32_t kSrInvalid = Rtc::kSrTif | Rtc::kSrTof;

}  // namespace

Rtc::Rtc(Device& device)
    : RegisterBlock(device, "RTC", kBase, 0x20, kRegisters),
      events_(clock(), "RTC", [this](std::uint32_t event) { onEvent(event); }) {}

void Rtc::archiveInternalState(StateArchive& a) {
    a.fields(oscRunning_, counting_, anchorPs_, anchorTpr_, nextSecond_, oscEvent_, secondEvent_, reportedAlarm_);
}

void Rtc::onEvent(std::uint32_t event) {
    switch (event) {
        case OscillatorRunning:
            oscRunning_ = true;
            update();
            noteActivity();  // its clock is there (the LCD may run from it)
            break;
        case Second: second(); break;
        default: break;
    }
}

void Rtc::reset(ResetKind kind) {
    // The RTC has a power domain of its own that only a power-on resets: the
    // wake-up from VLLS and a watchdog reset leave it running.
    if (kind != ResetKind::PowerOn) return;
    RegisterBlock::reset(kind);
    stopAll();
    interrupt.emit(false);
    alarmWakeupRequest.emit(false);
    noteAlarmFlag();
}

void Rtc::stopAll() {
    clock().cancel(oscEvent_);
    clock().cancel(secondEvent_);
    oscRunning_ = false;
    counting_ = false;
}

bool Rtc::alarmRequest() const { return (stored({SR}) & kSrTaf) != 0 && (stored({IER}) & kIerTaie) != 0; }

std::uint32_t Rtc::prescaler() const {
    if (!counting_) return stored({TPR});
    const u128 ticks = u128{now() - anchorPs_} * kTicksPerSecond / kPsPerSecond;
    return static_cast<std::uint32_t>((anchorTpr_ + ticks) & 0xFFFFU);
}

std::uint32_t Rtc::peek(RegisterRef ref) const {
    const bool invalid = (stored({SR}) & kSrInvalid) != 0;
    switch (ref.index) {
        case TSR: return invalid ? 0U : stored(ref);
        case TPR: return invalid ? 0U : prescaler();
        default: return stored(ref);
    }
}

std::uint32_t Rtc::onRead(RegisterRef ref, std::uint32_t) {
    // TPR moves with every tick: a core polling it is not idle.
    if (ref.index == TPR && counting_) changed();
    return peek(ref);
}

void Rtc::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) {
    if (ref.index == CR) {
        if (written & kCrSwr) {
            softwareReset();
            return;
        }
        const std::uint32_t now = stored(ref);
        if ((now & kCrOsce) && !(before & kCrOsce)) startOscillator();
        if (!(now & kCrOsce) && (before & kCrOsce)) stopOscillator();
        if ((now ^ before) & kCrOsce) noteActivity();
        return;
    }
    const bool heldInReset = (stored({CR}) & kCrSwr) != 0;
    const bool timerEnabled = (stored({SR}) & kSrTce) != 0;
    if (heldInReset || ((ref.index == TSR || ref.index == TPR) && timerEnabled)) {
        stored(ref) = before;
        return;
    }
    switch (ref.index) {
        case TSR:
            stored({SR}) &= ~kSrInvalid;
            update();
            break;
        case TAR:
            stored({SR}) &= ~kSrTaf;
            updateLine();
            break;
        case SR: update(); break;
        case IER: updateLine(); break;
        default: break;
    }
}

void Rtc::softwareReset() {
    RegisterBlock::reset(ResetKind::PowerOn);
    stored({CR}) = kCrSwr;
    stopAll();
    updateLine();
    noteActivity();  // the oscillator is off
}

void Rtc::startOscillator() {
    oscEvent_ = events_.after(kCrystalStartupPs, OscillatorRunning);
}

void Rtc::stopOscillator() {
    clock().cancel(oscEvent_);
    oscRunning_ = false;
    update();
}

void Rtc::update() {
    const std::uint32_t sr = stored({SR});
    const bool run = (sr & kSrTce) && oscRunning_ && !(sr & kSrInvalid);
    if (run && !counting_) {
        anchorPs_ = now();
        anchorTpr_ = stored({TPR});
        nextSecond_ = kTicksPerSecond - anchorTpr_ % kTicksPerSecond;
        counting_ = true;
        scheduleSecond();
    } else if (!run && counting_) {
        stored({TPR}) = prescaler();
        counting_ = false;
        clock().cancel(secondEvent_);
    }
    updateLine();
}

void Rtc::scheduleSecond() {
    const u128 ps = u128{nextSecond_} * kPsPerSecond;
    const auto delay = static_cast<std::uint64_t>((ps + kTicksPerSecond - 1) / kTicksPerSecond);
    secondEvent_ = events_.at(anchorPs_ + delay, Second);
}

void Rtc::second() {
    const std::uint32_t tsr = stored({TSR}) + 1U;
    stored({TSR}) = tsr;
    if (tsr == 0) stored({SR}) |= kSrTof;
    if (tsr == stored({TAR})) stored({SR}) |= kSrTaf;
    changed();
    if (stored({IER}) & kIerTsie) secondsInterrupt.emit();
    nextSecond_ += kTicksPerSecond;
    scheduleSecond();
    update();  // stops the counter after an overflow; the line last, as it may wake the device
}

void Rtc::noteAlarmFlag() {
    if (alarmFlag() == reportedAlarm_) return;
    reportedAlarm_ = alarmFlag();
    alarmFlagChanged.emit(reportedAlarm_);
}

void Rtc::updateLine() {
    // Reported before the line moves: a wake-up reset may follow within this call.
    noteAlarmFlag();
    const std::uint32_t pending = stored({SR}) & stored({IER}) & (kSrTif | kSrTof | kSrTaf);
    interrupt.emit(pending != 0);
    alarmWakeupRequest.emit(alarmRequest());
}

}  // namespace tdr71x::model
