/*
 * Holds a block's registers and applies their declared access rules to CPU reads and writes. The
 * constructor flattens the specs into one value slot per array element and one set of bit masks
 * per spec. A bus address goes through decode() to a RegisterRef, which read() and write() use to
 * find both. The virtual hooks run around the mask arithmetic, and state changes and time pass
 * through the device.
 */
#include "register_block.h"

#include <stdexcept>

#include "device.h"
#include "snapshot.h"

namespace tdr71x::model {

std::string_view toString(FieldAccess access) {
    switch (access) {
        case FieldAccess::ReadWrite: return "read-write";
        case FieldAccess::ReadOnly: return "read-only";
        case FieldAccess::WriteOneToClear: return "write-1-to-clear";
        case FieldAccess::WriteZeroToClear: return "write-0-to-clear";
        case FieldAccess::ClearOnRead: return "clear-on-read";
        case FieldAccess::WriteOnce: return "write-once";
        case FieldAccess::WriteOnly: return "write-only";
        case FieldAccess::Buffered: return "buffered";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new one is not handled.
    return "?";
}

std::string_view toString(Modelling modelling) {
    switch (modelling) {
        case Modelling::Modelled: return "modelled";
        case Modelling::StoredOnly: return "stored only";
        case Modelling::Reserved: return "reserved";
    }
    return "?";
}

std::string StoredOnlyChange::describe() const {
    std::string what = std::string(block->name()) + " " + block->registerName(ref);
    // A space precedes the first field and a comma each later one, so the separator changes only
    // after a field has been printed.
    const char* separator = " ";
    for (const Field& f : block->spec(ref).fields) {
        if ((f.mask() & fields) == 0) continue;
        what += separator + std::string(f.name);
        if (f.width == 1)
            what += f.in(value) ? " set" : " cleared";
        else
            what += " set to " + std::to_string(f.get(value));
        separator = ", ";
    }
    return what + ": " + std::string(why);
}

RegisterBlock::RegisterBlock(Device& device, std::string_view name, std::uint32_t base, std::uint32_t size,
                             std::span<const RegisterSpec> registers)
    : device_(device), name_(name), base_(base), size_(size), specs_(registers.begin(), registers.end()) {
    if (!wellFormed(specs_)) throw std::logic_error("block " + name_ + ": its registers are not well formed");
    std::size_t slots = 0;
    for (const auto& s : specs_) {
        if (s.offset + std::uint32_t{s.count} * s.width > size_)
            throw std::logic_error("register " + std::string(s.name) + " lies outside block " + name_);
        // Running sum of the counts: specs with 1, 4 and 1 elements start at slots 0, 1 and 5,
        // with six slots in all.
        first_.push_back(slots);
        slots += s.count;
        // The order must match Policy's members: all are 32-bit masks, so a swapped pair would
        // still compile.
        policies_.push_back(Policy{s.resetValue(), s.bits(FieldAccess::ReadWrite) | s.bits(FieldAccess::WriteOnce),
                                   s.bits(FieldAccess::WriteOnce), s.bits(FieldAccess::WriteOneToClear),
                                   s.bits(FieldAccess::WriteZeroToClear), s.bits(FieldAccess::ClearOnRead),
                                   s.bits(Modelling::StoredOnly), s.bits(FieldAccess::WriteOnly)});
    }
    values_.resize(slots);
    written_.resize(slots);
    reported_.resize(specs_.size());
    // Virtual dispatch does not reach a derived class during construction, so a derived block must
    // set up its own state itself.
    RegisterBlock::reset(ResetKind::PowerOn);
}

std::optional<RegisterRef> RegisterBlock::decode(std::uint32_t address) const {
    if (!contains(address)) return std::nullopt;
    const std::uint32_t offset = address - base_;
    for (std::uint16_t i = 0; i < specs_.size(); ++i) {
        const auto& s = specs_[i];
        // Without this skip the unsigned subtraction below would wrap around.
        if (offset < s.offset) continue;
        const std::uint32_t rel = offset - s.offset;
        // With offset 0x10, width 4 and count 3, block offset 0x18 gives element 2, while 0x1A
        // (inside an element) and 0x1C (past the last) do not match.
        if (rel % s.width == 0 && rel / s.width < s.count)
            return RegisterRef{i, static_cast<std::uint16_t>(rel / s.width)};
    }
    return std::nullopt;
}

std::uint32_t RegisterBlock::addressOf(RegisterRef ref) const {
    const auto& s = spec(ref);
    return base_ + s.offset + std::uint32_t{ref.element} * s.width;
}

std::string RegisterBlock::registerName(RegisterRef ref) const {
    const auto& s = spec(ref);
    std::string n(s.name);
    if (s.count > 1) n += "[" + std::to_string(ref.element) + "]";
    return n;
}

std::uint32_t RegisterBlock::read(RegisterRef ref) {
    std::uint32_t& cell = stored(ref);
    // Copied before the clearing, so the CPU still sees the bits that this read clears.
    const std::uint32_t value = cell;
    const std::uint32_t cleared = value & policies_[ref.index].clearOnRead;
    if (cleared != 0) {
        cell &= ~cleared;
        changed();
    }
    return onRead(ref, value);
}

WriteOutcome RegisterBlock::write(RegisterRef ref, std::uint32_t value) {
    value &= spec(ref).widthMask();
    if (preWrite(ref, value) == WriteVerdict::Refuse) return WriteOutcome{WriteVerdict::Refuse};
    const Policy& p = policies_[ref.index];
    const std::size_t at = slot(ref);
    std::uint32_t& cell = values_[at];
    const std::uint32_t before = cell;
    // The first stored write uses up all the register's write-once bits, even those it leaves
    // unchanged.
    const std::uint32_t stores = written_[at] ? p.stores & ~p.writeOnce : p.stores;
    // With stores 0x0F and w1c 0x80, writing 0x83 over 0x85 leaves 0x03; writing 0x03 leaves 0x83.
    // Bits in no mask, such as read-only ones, keep their value.
    cell = ((before & ~stores) | (value & stores)) & ~(value & p.w1c) & ~(~value & p.w0c);
    written_[at] = true;
    // Built before onWrite, which may alter the cell that `cell` refers to.
    const WriteOutcome outcome{WriteVerdict::Store, firstStoredOnlyChanges(ref, before, cell, value),
                               (cell & ~p.writeOnly) | (value & p.writeOnly)};
    onWrite(ref, before, value);
    return outcome;
}

std::uint32_t RegisterBlock::firstStoredOnlyChanges(RegisterRef ref, std::uint32_t before, std::uint32_t after,
                                                    std::uint32_t written) {
    const Policy& p = policies_[ref.index];
    // Write-only bits are not stored, so before and after cannot show them; the written value
    // stands in.
    const std::uint32_t touched = (((before ^ after) & ~p.writeOnly) | (written & p.writeOnly)) & p.storedOnly;
    std::uint32_t& reported = reported_[ref.index];
    if ((touched & ~reported) == 0) return 0;
    std::uint32_t first = 0;
    // Takes the field's whole mask, not just the bits that flipped: a field at bits 4 to 6 going
    // from 0 to 2 reports 0x70, so a later change of its other bits stays quiet. Elements of an
    // array share one record.
    for (const Field& f : spec(ref).fields)
        if (f.modelling == Modelling::StoredOnly && (touched & f.mask()) != 0 && (reported & f.mask()) == 0)
            first |= f.mask();
    reported |= first;
    return first;
}

// Clearing written_ opens the write-once fields again; reported_ stays, so a reset does not repeat
// reports.
void RegisterBlock::reset(ResetKind) {
    for (std::size_t i = 0; i < specs_.size(); ++i)
        for (std::size_t e = 0; e < specs_[i].count; ++e) {
            values_[first_[i] + e] = policies_[i].reset;
            written_[first_[i] + e] = false;
        }
}

void RegisterBlock::archiveState(StateArchive& a) {
    // Sizes are taken before the archive can replace the vectors; slot() indexes them unchecked,
    // so the counts must still fit the specs.
    const std::size_t slots = values_.size();
    const std::size_t specs = reported_.size();
    a.fields(values_, written_, reported_);
    if (values_.size() != slots || written_.size() != slots || reported_.size() != specs)
        a.malformed("it has another count of registers");
    archiveInternalState(a);
}

// Defined here because the header only forward-declares Device.
void RegisterBlock::changed() { device_.noteStateChange(); }

void RegisterBlock::noteActivity() { device_.activityChanged.emit(); }

VirtualClock& RegisterBlock::clock() { return device_.clock(); }

std::uint64_t RegisterBlock::now() const { return device_.nowPs(); }

}  // namespace tdr71x::model
