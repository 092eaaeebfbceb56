// Register fields, QEMU style: each field of each register is declared once,
// by name, with its place, width, access, reset value and what the model does
// with it. A register is the list of its fields; its reset value and the masks
// the bus applies (which bits a write stores, which a written 1 or 0 clears,
// which a read clears, which take one write after a reset) are derived from
// that list and nowhere else spelled out. The declarations are enumerable
// (block, registers, fields), so a description of the device (the SVD, the
// docs' list of what is not modelled) is generated from them.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace tdr71x::model {

enum class FieldAccess : std::uint8_t {
    ReadWrite,
    ReadOnly,          // a write leaves it as it is
    WriteOneToClear,   // a written 1 clears it, a written 0 leaves it
    WriteZeroToClear,  // a written 0 clears it, a written 1 leaves it: only a reset sets it again
    ClearOnRead,       // read-only; a read of the register clears it
    WriteOnce,         // the first write of the register after a reset stores it; later writes leave it
    WriteOnly,         // a write acts (the block's behaviour); it stores nothing and reads as 0
    Buffered,          // a data register's two sides: a write hands the value to the block's behaviour,
                       // a read takes what the behaviour received; nothing is stored
};

std::string_view toString(FieldAccess access);

// What the model does with a field.
enum class Modelling : std::uint8_t {
    Modelled,    // the model behaves as the device does (a block, the clock tree, the board, the power model)
    StoredOnly,  // kept as written (or at its reset value) without its effect; the field says why
    Reserved,    // no function: reads its reset value, takes no write
};

std::string_view toString(Modelling modelling);

struct Field {
    std::string_view name;
    std::uint8_t shift;
    std::uint8_t width = 1;
    FieldAccess access = FieldAccess::ReadWrite;
    std::uint32_t reset = 0;  // the field's value after a reset
    Modelling modelling = Modelling::Modelled;
    std::string_view why{};   // stored only: what the model leaves out, as a clause ("the model has no DMA")

    // The same field, stored only: `reason` says what the model leaves out.
    constexpr Field storedOnly(std::string_view reason) const {
        Field f = *this;
        f.modelling = Modelling::StoredOnly;
        f.why = reason;
        return f;
    }
    // Reserved bits that read `resetValue` (bits in no field read 0).
    static constexpr Field reserved(std::uint8_t at, std::uint8_t bits, std::uint32_t resetValue) {
        return Field{"RESERVED", at, bits, FieldAccess::ReadOnly, resetValue, Modelling::Reserved};
    }

    constexpr std::uint32_t mask() const {
        return (width >= 32 ? 0xFFFFFFFFU : ((1U << width) - 1U)) << shift;
    }
    // The field's value in a register value.
    constexpr std::uint32_t get(std::uint32_t registerValue) const { return (registerValue & mask()) >> shift; }
    // Any of the field's bits set in a register value.
    constexpr bool in(std::uint32_t registerValue) const { return (registerValue & mask()) != 0; }
    // A field value in its place.
    constexpr std::uint32_t of(std::uint32_t fieldValue) const { return (fieldValue << shift) & mask(); }

    // Its modelling agrees with its reason and its access: a stored-only field
    // says why, a reserved one is read-only.
    constexpr bool declaredWell() const {
        switch (modelling) {
            case Modelling::Modelled: return why.empty();
            case Modelling::StoredOnly: return !why.empty();
            case Modelling::Reserved: return why.empty() && access == FieldAccess::ReadOnly;
        }
        return false;
    }
};

// Short names for the access of a field in the blocks' declarations.
namespace access {
inline constexpr FieldAccess RW = FieldAccess::ReadWrite;
inline constexpr FieldAccess RO = FieldAccess::ReadOnly;
inline constexpr FieldAccess W1C = FieldAccess::WriteOneToClear;
inline constexpr FieldAccess W0C = FieldAccess::WriteZeroToClear;
inline constexpr FieldAccess COR = FieldAccess::ClearOnRead;
inline constexpr FieldAccess W1 = FieldAccess::WriteOnce;
inline constexpr FieldAccess WO = FieldAccess::WriteOnly;
inline constexpr FieldAccess BUF = FieldAccess::Buffered;
}  // namespace access

struct RegisterSpec {
    std::string_view name;
    std::uint32_t offset;
    std::uint8_t width;               // bytes: 1 or 4
    std::span<const Field> fields;    // bits in no field are reserved: they read 0 and take no write
    std::uint16_t count = 1;          // elements of a register array, `width` bytes apart

    constexpr std::uint32_t widthMask() const { return width == 1 ? 0xFFU : 0xFFFFFFFFU; }

    constexpr std::uint32_t resetValue() const {
        std::uint32_t value = 0;
        for (const Field& f : fields) value |= f.of(f.reset);
        return value;
    }

    // The bits of every field with this access.
    constexpr std::uint32_t bits(FieldAccess a) const {
        std::uint32_t value = 0;
        for (const Field& f : fields)
            if (f.access == a) value |= f.mask();
        return value;
    }
    // The bits of every field the model treats this way.
    constexpr std::uint32_t bits(Modelling m) const {
        std::uint32_t value = 0;
        for (const Field& f : fields)
            if (f.modelling == m) value |= f.mask();
        return value;
    }

    // Fields inside the register's width, none overlapping another, reset
    // values that fit, each declared well.
    constexpr bool wellFormed() const {
        if (width != 1 && width != 4) return false;
        std::uint32_t taken = 0;
        for (const Field& f : fields) {
            if (f.width == 0 || f.shift + f.width > width * 8U) return false;
            if ((taken & f.mask()) != 0) return false;
            if (f.width < 32 && (f.reset >> f.width) != 0) return false;
            if (!f.declaredWell()) return false;
            taken |= f.mask();
        }
        return true;
    }
};

// An interrupt request of a block: a flag and the field that enables it.
struct InterruptSource {
    const Field* enable;
    const Field* flag;
};

// Any flag set in `flags` whose enable is set in `enables`.
constexpr bool anyRequested(std::span<const InterruptSource> sources, std::uint32_t enables, std::uint32_t flags) {
    for (const InterruptSource& s : sources)
        if (s.enable->in(enables) && s.flag->in(flags)) return true;
    return false;
}

// Every register of a block well formed, in offset order, none overlapping the next.
constexpr bool wellFormed(std::span<const RegisterSpec> registers) {
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const RegisterSpec& r = registers[i];
        if (!r.wellFormed() || r.count == 0) return false;
        if (i + 1 < registers.size() && r.offset + std::uint32_t{r.count} * r.width > registers[i + 1].offset)
            return false;
    }
    return true;
}

}  // namespace tdr71x::model
