// RTC: seconds counter with prescaler, alarm and compensation, clocked by the 32.768 kHz crystal.
//
// CR OSCE starts the RTC's oscillator, which runs kCrystalStartupPs later. The
// counter runs while SR TCE is set, the oscillator runs and neither TIF nor TOF
// is set; TSR and TPR read 0 while either flag is set. TPR counts the crystal
// and TSR steps each time TPR bit 14 falls (every 32768 ticks), as an event.
// TSR and TPR take writes only while TCE is clear; a TSR write clears TIF and
// TOF. TAF rises when TSR steps to the value of TAR and clears on a TAR write;
// TOF rises when TSR wraps to 0, and the counter stops. CR SWR resets every
// other register and holds the block in reset while it stays set.
//
// Line 20 is high while a flag and its enable (TIIE, TOIE, TAIE) are both set,
// evaluated whenever the block's state changes (a power-on reset sets TIF but
// leaves the line low). With TSIE set, each step of TSR pulses line 21. The
// alarm interrupt is LLWU module 5. Compensation (TCR) and the lock register
// (LR) are stored only. The block keeps running through the reset that ends VLLS.
#pragma once

#include "../register_block.h"
#include "../signal.h"
#include "../virtual_clock.h"

namespace tdr71x::model {

class Rtc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4003D000U;
    enum Reg : std::uint16_t { TSR, TPR, TAR, TCR, CR, SR, LR, IER };

    static constexpr unsigned kLine = 20;
    static constexpr unsigned kSecondsLine = 21;
    static constexpr std::uint32_t kTicksPerSecond = 32'768U;

    static constexpr std::uint32_t kCrSwr = 1U << 0;
    static constexpr std::uint32_t kCrOsce = 1U << 8;
    static constexpr std::uint32_t kSrTif = 1U << 0;
    static constexpr std::uint32_t kSrTof = 1U << 1;
    static constexpr std::uint32_t kSrTaf = 1U << 2;
    static constexpr std::uint32_t kSrTce = 1U << 4;
    static constexpr std::uint32_t kIerTaie = 1U << 2;
    static constexpr std::uint32_t kIerTsie = 1U << 4;

    explicit Rtc(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    bool oscillatorRunning() const { return oscRunning_; }
    bool counting() const { return counting_; }
    // TAF with TAIE: the request the LLWU sees from the RTC alarm.
    bool alarmRequest() const;
    bool alarmFlag() const { return (stored({SR}) & kSrTaf) != 0; }

    // SR TAF changed: the alarm fired, or a TAR write, a software or power-on reset cleared it.
    Signal<bool> alarmFlagChanged;

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    std::uint32_t prescaler() const;
    // Starts or stops the counter as TCE, the oscillator and the flags say, then drives the line.
    void update();
    void updateLine();
    void noteAlarmFlag();
    void scheduleSecond();
    void second();
    void softwareReset();
    void startOscillator();
    void stopOscillator();
    void stopAll();

    bool oscRunning_ = false;
    bool counting_ = false;
    std::uint64_t anchorPs_ = 0;     // when the counter last started
    std::uint32_t anchorTpr_ = 0;    // TPR then
    std::uint64_t nextSecond_ = 0;   // ticks after the anchor at which TSR steps next
    VirtualClock::EventId oscEvent_ = 0;
    VirtualClock::EventId secondEvent_ = 0;
    bool reportedAlarm_ = false;
};

}  // namespace tdr71x::model
