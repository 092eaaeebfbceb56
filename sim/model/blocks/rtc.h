// RTC: seconds counter with prescaler, alarm and compensation, clocked by the 32.768 kHz crystal.
//
// CR OSCE starts the RTC's oscillator, which runs kCrystalStartupPs later. The
// counter runs while SR TCE is set, the oscillator runs and neither TIF nor TOF
// is set; TSR and TPR read 0 while either flag is set. TPR counts the crystal
// and TSR steps each time TPR bit 14 falls (every 32768 ticks), as an event.
// TSR and TPR take writes only while TCE is clear; a TSR write clears TIF and
// TOF. TAF rises when TSR steps to the value of TAR and clears on a TAR write;
// TOF rises when TSR wraps to 0, and the counter stops. CR SWR resets every
// other register and holds the block in reset while it stays set. A clear
// lock bit of LR refuses the writes of its register (TCR, CR, SR, LR itself).
//
// Line 20 is high while a flag and its enable (TIIE, TOIE, TAIE) are both set,
// evaluated whenever the block's state changes (a power-on reset sets TIF but
// leaves the line low). With TSIE set, each step of TSR pulses line 21. The
// alarm interrupt is LLWU module 5, the seconds interrupt module 7.
// Compensation (TCR) is stored only. The block keeps running through the reset
// that ends VLLS.
#pragma once

#include <optional>
#include <string_view>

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

    static constexpr std::string_view kNoCompensation =
        "the counter counts the crystal exactly, without compensation";
    static constexpr std::string_view kNoLoadCapacitance = "the crystal's load capacitance is not modelled";

    static constexpr Field TSR_TSR{"TSR", 0, 32};
    static constexpr Field kTsrFields[] = {TSR_TSR};
    static constexpr Field TPR_TPR{"TPR", 0, 16};
    static constexpr Field kTprFields[] = {TPR_TPR};
    static constexpr Field TAR_TAR{"TAR", 0, 32};
    static constexpr Field kTarFields[] = {TAR_TAR};

    static constexpr Field TCR_TCR = Field{"TCR", 0, 8}.storedOnly(kNoCompensation);
    static constexpr Field TCR_CIR = Field{"CIR", 8, 8}.storedOnly(kNoCompensation);
    static constexpr Field TCR_TCV = Field{"TCV", 16, 8, access::RO}.storedOnly(kNoCompensation);
    static constexpr Field TCR_CIC = Field{"CIC", 24, 8, access::RO}.storedOnly(kNoCompensation);
    static constexpr Field kTcrFields[] = {TCR_TCR, TCR_CIR, TCR_TCV, TCR_CIC};

    static constexpr Field CR_SWR{"SWR", 0};
    static constexpr Field CR_SUP =
        Field{"SUP", 2}.storedOnly("the model does not tell privileged from unprivileged accesses");
    static constexpr Field CR_UM = Field{"UM", 3}.storedOnly("update mode is not modelled");
    static constexpr Field CR_WPS = Field{"WPS", 4}.storedOnly("the model has no RTC wake-up pin");
    static constexpr Field CR_OSCE{"OSCE", 8};
    static constexpr Field CR_SC16P = Field{"SC16P", 10}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_SC8P = Field{"SC8P", 11}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_SC4P = Field{"SC4P", 12}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_SC2P = Field{"SC2P", 13}.storedOnly(kNoLoadCapacitance);
    static constexpr Field kCrFields[] = {CR_SWR, CR_SUP, CR_UM, CR_WPS, CR_OSCE, CR_SC16P, CR_SC8P, CR_SC4P, CR_SC2P};

    static constexpr Field SR_TIF{"TIF", 0, 1, access::RO, 1};
    static constexpr Field SR_TOF{"TOF", 1, 1, access::RO};
    static constexpr Field SR_TAF{"TAF", 2, 1, access::RO};
    static constexpr Field SR_TCE{"TCE", 4};
    static constexpr Field kSrFields[] = {SR_TIF, SR_TOF, SR_TAF, SR_TCE};

    // Lock bits: a clear bit locks its register (its writes are refused); a
    // written 0 clears one, and only a reset (a software reset too) sets it again.
    static constexpr Field LR_TCL{"TCL", 3, 1, access::W0C, 1};
    static constexpr Field LR_CRL{"CRL", 4, 1, access::W0C, 1};
    static constexpr Field LR_SRL{"SRL", 5, 1, access::W0C, 1};
    static constexpr Field LR_LRL{"LRL", 6, 1, access::W0C, 1};
    static constexpr Field kLrFields[] = {Field::reserved(0, 3, 0x7), LR_TCL, LR_CRL, LR_SRL, LR_LRL,
                                          Field::reserved(7, 1, 0x1)};

    static constexpr Field IER_TIIE{"TIIE", 0, 1, access::RW, 1};
    static constexpr Field IER_TOIE{"TOIE", 1, 1, access::RW, 1};
    static constexpr Field IER_TAIE{"TAIE", 2, 1, access::RW, 1};
    static constexpr Field IER_TSIE{"TSIE", 4};
    static constexpr Field kIerFields[] = {IER_TIIE, IER_TOIE, IER_TAIE, IER_TSIE};

    // The flags of SR that raise line 20, each with its enable in IER.
    static constexpr InterruptSource kInterruptSources[] = {
        {&IER_TIIE, &SR_TIF}, {&IER_TOIE, &SR_TOF}, {&IER_TAIE, &SR_TAF}};

    static constexpr RegisterSpec kRegisters[] = {
        {"TSR", 0x00, 4, kTsrFields}, {"TPR", 0x04, 4, kTprFields}, {"TAR", 0x08, 4, kTarFields},
        {"TCR", 0x0C, 4, kTcrFields}, {"CR", 0x10, 4, kCrFields},   {"SR", 0x14, 4, kSrFields},
        {"LR", 0x18, 4, kLrFields},   {"IER", 0x1C, 4, kIerFields},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == IER + 1);

    explicit Rtc(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    bool oscillatorRunning() const { return oscRunning_; }
    bool counting() const { return counting_; }
    // TAF with TAIE: the request the LLWU sees from the RTC alarm.
    bool alarmRequest() const;
    bool alarmFlag() const { return SR_TAF.in(stored({SR})); }
    // When TSR steps to TAR and TAF rises, if the counter runs toward it
    // (counting, TAR ahead of TSR): TSR's steps are the block's own events.
    std::optional<std::uint64_t> alarmDuePs() const;

    // SR TAF changed: the alarm fired, or a TAR write, a software or power-on reset cleared it.
    Signal<bool> alarmFlagChanged;

    // Outputs the device wires: the level of the interrupt line (kLine), a
    // pulse of the seconds line (kSecondsLine) each time TSR steps, and the
    // alarm's request to the LLWU (TAF with TAIE).
    Signal<bool> interrupt;
    Signal<> secondsInterrupt;
    Signal<bool> alarmWakeupRequest;

protected:
    WriteVerdict preWrite(RegisterRef ref, std::uint32_t written) override;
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
    // Virtual time of the step `ticks` crystal ticks after the anchor.
    std::uint64_t tickTimePs(std::uint64_t ticks) const;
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
