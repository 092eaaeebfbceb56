#include "rtc.h"

#include "../clock_tree.h"
#include "../snapshot.h"

namespace tdr71x::model {

namespace {

using u128 = unsigned __int128;

// The flags that make the time invalid: TSR and TPR read 0 and nothing counts.
constexpr std::uint32_t kInvalidFlags = Rtc::SR_TIF.mask() | Rtc::SR_TOF.mask();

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
    // updateLine() would raise the line here, since TIF and TIIE both reset to 1.
    interrupt.emit(false);
    alarmWakeupRequest.emit(false);
    noteAlarmFlag();
}

// Unlike update(), this does not save the running TPR: both callers have just reset the registers.
void Rtc::stopAll() {
    clock().cancel(oscEvent_);
    clock().cancel(secondEvent_);
    oscRunning_ = false;
    counting_ = false;
}

bool Rtc::alarmRequest() const { return alarmFlag() && IER_TAIE.in(stored({IER})); }

std::uint32_t Rtc::prescaler() const {
    if (!counting_) return stored({TPR});
    // Whole ticks since the anchor, rounded down: half a second after starting at TPR 100 gives
    // 100 + 16384 = 16484. In 64 bits the product would overflow after 2^49 ps, about 563 seconds.
    const u128 ticks = u128{now() - anchorPs_} * kTicksPerSecond / kPsPerSecond;
    return static_cast<std::uint32_t>((anchorTpr_ + ticks) & 0xFFFFU);
}

std::uint32_t Rtc::peek(RegisterRef ref) const {
    const bool invalid = (stored({SR}) & kInvalidFlags) != 0;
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

WriteVerdict Rtc::preWrite(RegisterRef ref, std::uint32_t) {
    const std::uint32_t lr = stored({LR});
    switch (ref.index) {
        case TCR: if (!LR_TCL.in(lr)) return WriteVerdict::Refuse; break;
        case CR: return LR_CRL.in(lr) ? WriteVerdict::Store : WriteVerdict::Refuse;  // held in reset too: SWR ends it
        case SR: if (!LR_SRL.in(lr)) return WriteVerdict::Refuse; break;
        case LR: if (!LR_LRL.in(lr)) return WriteVerdict::Refuse; break;
        default: break;
    }
    if (CR_SWR.in(stored({CR}))) return WriteVerdict::Refuse;  // held in reset
    if ((ref.index == TSR || ref.index == TPR) && SR_TCE.in(stored({SR}))) return WriteVerdict::Refuse;
    return WriteVerdict::Store;
}

void Rtc::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) {
    switch (ref.index) {
        case CR: {
            if (CR_SWR.in(written)) {
                softwareReset();
                return;
            }
            const std::uint32_t cr = stored(ref);
            if (CR_OSCE.in(cr) == CR_OSCE.in(before)) return;
            if (CR_OSCE.in(cr))
                startOscillator();
            else
                stopOscillator();
            noteActivity();
            break;
        }
        case TSR:
            stored({SR}) &= ~kInvalidFlags;
            update();
            break;
        case TAR:
            stored({SR}) &= ~SR_TAF.mask();
            updateLine();
            break;
        case SR: update(); break;
        case IER: updateLine(); break;
        default: break;
    }
}

void Rtc::softwareReset() {
    RegisterBlock::reset(ResetKind::PowerOn);
    stored({CR}) = CR_SWR.mask();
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
    const bool run = SR_TCE.in(sr) && oscRunning_ && (sr & kInvalidFlags) == 0;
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

std::uint64_t Rtc::tickTimePs(std::uint64_t ticks) const {
    const u128 ps = u128{ticks} * kPsPerSecond;
    return anchorPs_ + static_cast<std::uint64_t>((ps + kTicksPerSecond - 1) / kTicksPerSecond);
}

void Rtc::scheduleSecond() { secondEvent_ = events_.at(tickTimePs(nextSecond_), Second); }

std::optional<std::uint64_t> Rtc::alarmDuePs() const {
    if (!counting_) return std::nullopt;
    const std::uint32_t tsr = stored({TSR});
    const std::uint32_t tar = stored({TAR});
    if (tar <= tsr) return std::nullopt;  // TSR wraps first: the counter stops with TOF
    return tickTimePs(nextSecond_ + std::uint64_t{tar - tsr - 1} * kTicksPerSecond);
}

void Rtc::second() {
    const std::uint32_t tsr = stored({TSR}) + 1U;
    stored({TSR}) = tsr;
    if (tsr == 0) stored({SR}) |= SR_TOF.mask();
    if (tsr == stored({TAR})) stored({SR}) |= SR_TAF.mask();
    changed();
    if (IER_TSIE.in(stored({IER}))) secondsInterrupt.emit();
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
    interrupt.emit(anyRequested(kInterruptSources, stored({IER}), stored({SR})));
    alarmWakeupRequest.emit(alarmRequest());
}

}  // namespace tdr71x::model
