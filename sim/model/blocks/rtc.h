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

    static constexpr Field TSR_TSR{"TSR", 0, 32};
    static constexpr Field kTsr[] = {TSR_TSR};
    static constexpr Field TPR_TPR{"TPR", 0, 16};
    static constexpr Field kTpr[] = {TPR_TPR};
    static constexpr Field TAR_TAR{"TAR", 0, 32};
    static constexpr Field kTar[] = {TAR_TAR};

    // Compensation: stored only.
    static constexpr Field TCR_TCR{"TCR", 0, 8};
    static constexpr Field TCR_CIR{"CIR", 8, 8};
    static constexpr Field TCR_TCV{"TCV", 16, 8, access::RO};
    static constexpr Field TCR_CIC{"CIC", 24, 8, access::RO};
    static constexpr Field kTcr[] = {TCR_TCR, TCR_CIR, TCR_TCV, TCR_CIC};

    static constexpr Field CR_SWR{"SWR", 0};
    static constexpr Field CR_SUP{"SUP", 2};
    static constexpr Field CR_UM{"UM", 3};
    static constexpr Field CR_WPS{"WPS", 4};
    static constexpr Field CR_OSCE{"OSCE", 8};
    static constexpr Field CR_SC8P{"SC8P", 11};
    static constexpr Field CR_SC4P{"SC4P", 12};
    static constexpr Field CR_SC2P{"SC2P", 13};
    static constexpr Field kCr[] = {CR_SWR, CR_SUP, CR_UM, CR_WPS, CR_OSCE, CR_SC8P, CR_SC4P, CR_SC2P};

    static constexpr Field SR_TIF{"TIF", 0, 1, access::RO, 1};
    static constexpr Field SR_TOF{"TOF", 1, 1, access::RO};
    static constexpr Field SR_TAF{"TAF", 2, 1, access::RO};
    static constexpr Field SR_TCE{"TCE", 4};
    static constexpr Field kSr[] = {SR_TIF, SR_TOF, SR_TAF, SR_TCE};

    // Lock bits, stored only; the reserved bits around them read 1.
    static constexpr Field LR_TCL{"TCL", 3, 1, access::RW, 1};
    static constexpr Field LR_CRL{"CRL", 4, 1, access::RW, 1};
    static constexpr Field LR_SRL{"SRL", 5, 1, access::RW, 1};
    static constexpr Field LR_LRL{"LRL", 6, 1, access::RW, 1};
    static constexpr Field kLr[] = {LR_TCL, LR_CRL, LR_SRL, LR_LRL};

    static constexpr Field IER_TIIE{"TIIE", 0, 1, access::RW, 1};
    static constexpr Field IER_TOIE{"TOIE", 1, 1, access::RW, 1};
    static constexpr Field IER_TAIE{"TAIE", 2, 1, access::RW, 1};
    static constexpr Field IER_TSIE{"TSIE", 4};
    static constexpr Field kIer[] = {IER_TIIE, IER_TOIE, IER_TAIE, IER_TSIE};

    static constexpr RegisterSpec kRegisters[] = {
        {"TSR", 0x00, 4, kTsr}, {"TPR", 0x04, 4, kTpr}, {"TAR", 0x08, 4, kTar},
        {"TCR", 0x0C, 4, kTcr}, {"CR", 0x10, 4, kCr},   {"SR", 0x14, 4, kSr},
        {"LR", 0x18, 4, kLr, 1, 0x00000087U}, {"IER", 0x1C, 4, kIer},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == IER + 1);

    static constexpr std::uint32_t kCrSwr = CR_SWR.mask();
    static constexpr std::uint32_t kCrOsce = CR_OSCE.mask();
    static constexpr std::uint32_t kSrTif = SR_TIF.mask();
    static constexpr std::uint32_t kSrTof = SR_TOF.mask();
    static constexpr std::uint32_t kSrTaf = SR_TAF.mask();
    static constexpr std::uint32_t kSrTce = SR_TCE.mask();
    static constexpr std::uint32_t kIerTaie = IER_TAIE.mask();
    static constexpr std::uint32_t kIerTsie = IER_TSIE.mask();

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

    // Outputs the device wires: the level of the interrupt line (kLine), a
    // pulse of the seconds line (kSecondsLine) each time TSR steps, and the
    // alarm's request to the LLWU (TAF with TAIE).
    Signal<bool> interrupt;
    Signal<> secondsInterrupt;
    Signal<bool> alarmWakeupRequest;

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    enum Event : std::uint32_t { OscillatorRunning, Second };
    void onEvent(std::uint32_t event);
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
    EventSource events_;
};

}  // namespace tdr71x::model
