// A peripheral block as the bus sees it: named registers at offsets from a
// base, each declared as its fields (register_fields.h). The access policy the
// fields' declarations give (which bits a write stores, which a written 1 or 0
// clears, which a read clears, which take one write after a reset) is applied
// here once; blocks add their behaviour through the hooks: preWrite refuses a
// write before anything is stored, onRead and onWrite act on what passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "register_fields.h"

namespace tdr71x::model {

class Device;
class StateArchive;
class VirtualClock;

enum class ResetKind : std::uint8_t {
    PowerOn,     // everything starts from its reset value
    VllsWakeup,  // the reset that ends a VLLS stop: the RTC, the LCD and the low-leakage domain keep their state
    Watchdog,    // the COP watchdog bites: a system reset; the RTC, reset only at power-on, keeps its state
    Software,    // the core asks for it (SCB AIRCR SYSRESETREQ): a system reset as the watchdog's
};

// A decoded register: which spec, and which element of an array.
struct RegisterRef {
    std::uint16_t index;
    std::uint16_t element = 0;

    bool operator==(const RegisterRef&) const = default;
};

// What a block says of a CPU write before the register's policy applies it.
enum class WriteVerdict : std::uint8_t {
    Store,   // the policy stores it, then onWrite acts on it
    Refuse,  // the register keeps its value: nothing is stored, no write-once field is used up, no onWrite
};

// What a CPU write did.
struct WriteOutcome {
    WriteVerdict verdict = WriteVerdict::Store;
    // The stored-only fields it changed for the first time since the block was
    // made (their masks); a write-only one counts as changed when written non-zero.
    std::uint32_t firstStoredOnly = 0;
    // The register as the policy stored it (before onWrite), with what the write-only fields were written.
    std::uint32_t fields = 0;
};

class RegisterBlock;

// A write changed fields the model only stores, each the first time: one
// change for the fields of one register that share a reason.
struct StoredOnlyChange {
    std::uint64_t timePs;
    const RegisterBlock* block;
    RegisterRef ref;
    std::uint32_t fields;  // the fields' masks
    std::uint32_t value;   // the register's value as the write left them
    std::string_view why;

    // "LPUART0 BAUD MATCFG set to 2, MAEN1 set: address matching is not modelled"
    std::string describe() const;
};

class RegisterBlock {
public:
    RegisterBlock(Device& device, std::string_view name, std::uint32_t base, std::uint32_t size,
                  std::span<const RegisterSpec> registers);
    virtual ~RegisterBlock() = default;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    std::string_view name() const { return name_; }
    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }
    bool contains(std::uint32_t address) const { return address - base_ < size_; }

    // The block's clock gate, an input the device wires (a SIM gate bit):
    // while it is closed the bus refuses the block's registers. Without one
    // the block is always clocked.
    void setClockGate(std::function<bool()> open) { gate_ = std::move(open); }
    bool clocked() const { return !gate_ || gate_(); }
    std::span<const RegisterSpec> registers() const { return specs_; }

    // The register that starts at `address`, if there is one.
    std::optional<RegisterRef> decode(std::uint32_t address) const;
    const RegisterSpec& spec(RegisterRef ref) const { return specs_[ref.index]; }
    std::uint32_t addressOf(RegisterRef ref) const;
    std::string registerName(RegisterRef ref) const;  // "GCR", "PCR[3]"

    // A CPU read or write of a decoded register at its width.
    std::uint32_t read(RegisterRef ref);
    WriteOutcome write(RegisterRef ref, std::uint32_t value);

    // What a read would return, without a read's side effects (debuggers, tests).
    virtual std::uint32_t peek(RegisterRef ref) const { return stored(ref); }

    // Default: every register back to its reset value, for every kind of reset.
    virtual void reset(ResetKind kind);

    // Snapshots (snapshot.h): the registers, then the block's own state.
    void archiveState(StateArchive& a);

protected:
    // The block's state beyond its registers: counters, anchors, pending
    // events' ids, what a frame under way carries. One line, a.fields(...).
    virtual void archiveInternalState(StateArchive& a) { (void)a; }

    // Called on a CPU write before anything is stored, with the value written
    // (at the register's width): a write the block refuses is vetoed here.
    virtual WriteVerdict preWrite(RegisterRef ref, std::uint32_t written) {
        (void)ref; (void)written;
        return WriteVerdict::Store;
    }

    // Called on a CPU read with the stored value; returns the value the CPU sees.
    virtual std::uint32_t onRead(RegisterRef ref, std::uint32_t value) { (void)ref; return value; }

    // Called after a CPU write has been stored by the register's policy;
    // `before` is the previous stored value, `written` what the CPU wrote.
    virtual void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) {
        (void)ref; (void)before; (void)written;
    }

    std::uint32_t& stored(RegisterRef ref) { return values_[slot(ref)]; }
    std::uint32_t stored(RegisterRef ref) const { return values_[slot(ref)]; }

    // A block knows the device only as its time base: its inputs (clocks,
    // gates, requests) come in, its outputs (interrupt lines, requests, changes)
    // go out through what the device wires, never by reaching into a neighbour.
    VirtualClock& clock();
    std::uint64_t now() const;

    // Tells the device that state changed outside a CPU write (a read with a
    // side effect, an internal event), so cores that fast-forward polling see it.
    void changed();
    // Tells the device that what draws supply current may have changed (a
    // frame started or ended, an oscillator, the LCD's control).
    void noteActivity();

private:
    std::size_t slot(RegisterRef ref) const { return first_[ref.index] + ref.element; }

    // What the fields' access gives each register, derived once.
    struct Policy {
        std::uint32_t reset;
        std::uint32_t stores;       // bits a write stores (read-write and write-once)
        std::uint32_t writeOnce;
        std::uint32_t w1c;
        std::uint32_t w0c;
        std::uint32_t clearOnRead;
        std::uint32_t storedOnly;
        std::uint32_t writeOnly;
    };

    std::uint32_t firstStoredOnlyChanges(RegisterRef ref, std::uint32_t before, std::uint32_t after,
                                         std::uint32_t written);

    Device& device_;
    std::string name_;
    std::uint32_t base_;
    std::uint32_t size_;
    std::vector<RegisterSpec> specs_;
    std::function<bool()> gate_;
    std::vector<Policy> policies_;
    std::vector<std::size_t> first_;  // slot of each spec's first element
    std::vector<std::uint32_t> values_;
    std::vector<bool> written_;       // written since the last reset (write-once fields)
    std::vector<std::uint32_t> reported_;  // per spec: the stored-only fields a write has changed already
};

}  // namespace tdr71x::model
