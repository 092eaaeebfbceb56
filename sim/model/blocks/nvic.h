// NVIC: the core's interrupt controller, 32 lines with two priority bits each.
// Peripherals drive their lines as levels: a high line is pending until the
// core takes it; a line still high when its handler returns is pending again.
#pragma once

#include <optional>

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Nvic : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000E100U;
    static constexpr unsigned kLines = 32;
    enum Reg : std::uint16_t { ISER, ICER, ISPR, ICPR, IPR };

    // The set and clear registers hold no value of their own: they show the
    // enable and pending state of the lines.
    static constexpr Field kIserFields[] = {{"SETENA", 0, 32}};
    static constexpr Field kIcerFields[] = {{"CLRENA", 0, 32}};
    static constexpr Field kIsprFields[] = {{"SETPEND", 0, 32}};
    static constexpr Field kIcprFields[] = {{"CLRPEND", 0, 32}};
    // Four lines per word, two priority bits each.
    static constexpr Field kIprFields[] = {{"PRI_0", 6, 2}, {"PRI_1", 14, 2}, {"PRI_2", 22, 2}, {"PRI_3", 30, 2}};

    static constexpr RegisterSpec kRegisters[] = {
        {"ISER", 0x000, 4, kIserFields}, {"ICER", 0x080, 4, kIcerFields}, {"ISPR", 0x100, 4, kIsprFields},
        {"ICPR", 0x180, 4, kIcprFields}, {"IPR", 0x300, 4, kIprFields, 8},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == IPR + 1);

    explicit Nvic(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    // Peripheral side.
    void setLine(unsigned line, bool high);

    bool enabled(unsigned line) const { return (enabled_ >> line) & 1U; }
    bool pending(unsigned line) const { return (pending_ >> line) & 1U; }
    bool active(unsigned line) const { return (active_ >> line) & 1U; }
    std::uint8_t priority(unsigned line) const;

    // The enabled, pending, not yet active line of the highest priority (the
    // lowest number among equals), if there is one.
    std::optional<unsigned> nextPending() const;
    bool anyEnabledPending() const { return (enabled_ & pending_ & ~active_) != 0; }

    // Core side: exception entry takes the line, exception return completes it.
    void acknowledge(unsigned line);
    void complete(unsigned line);

    Signal<> pended;  // a line became pending, enabled or not

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    void repend();
    void pend(std::uint32_t lines);

    std::uint32_t enabled_ = 0;
    std::uint32_t pending_ = 0;
    std::uint32_t active_ = 0;
    std::uint32_t level_ = 0;
};

}  // namespace tdr71x::model
