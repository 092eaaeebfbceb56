#include "register_block.h"

#include <stdexcept>

#include "device.h"

namespace tdr71x::model {

RegisterBlock::RegisterBlock(Device& device, std::string_view name, std::uint32_t base, std::uint32_t size,
                             std::span<const RegisterSpec> registers, std::optional<ClockGate> gate)
    : device_(device), name_(name), base_(base), size_(size), specs_(registers.begin(), registers.end()),
      gate_(gate) {
    std::size_t slots = 0;
    for (const auto& s : specs_) {
        if (s.width != 1 && s.width != 4) throw std::logic_error("register " + std::string(s.name) + ": bad width");
        if (s.offset + std::uint32_t{s.count} * s.width > size_)
            throw std::logic_error("register " + std::string(s.name) + " lies outside block " + name_);
        first_.push_back(slots);
        slots += s.count;
    }
    values_.resize(slots);
    RegisterBlock::reset(ResetKind::PowerOn);
}

std::optional<RegisterRef> RegisterBlock::decode(std::uint32_t address) const {
    if (!contains(address)) return std::nullopt;
    const std::uint32_t offset = address - base_;
    for (std::uint16_t i = 0; i < specs_.size(); ++i) {
        const auto& s = specs_[i];
        if (offset < s.offset) continue;
        const std::uint32_t rel = offset - s.offset;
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

std::uint32_t RegisterBlock::read(RegisterRef ref) { return onRead(ref, stored(ref)); }

void RegisterBlock::write(RegisterRef ref, std::uint32_t value) {
    const auto& s = spec(ref);
    const std::uint32_t mask = s.width == 1 ? 0xFFU : 0xFFFFFFFFU;
    value &= mask;
    std::uint32_t& cell = stored(ref);
    const std::uint32_t before = cell;
    std::uint32_t after = (before & ~s.writable) | (value & s.writable);
    after &= ~(value & s.w1c);
    cell = after & mask;
    onWrite(ref, before, value);
}

void RegisterBlock::reset(ResetKind) {
    for (std::size_t i = 0; i < specs_.size(); ++i)
        for (std::size_t e = 0; e < specs_[i].count; ++e) values_[first_[i] + e] = specs_[i].reset;
}

void RegisterBlock::changed() { device_.noteStateChange(); }

}  // namespace tdr71x::model
