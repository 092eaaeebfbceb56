/*
 * Keeps the latest failed check by hooking the entry of the report function in the loaded image.
 * The hook writes a shared value, which the archive also saves and restores. A reset empties that
 * value and looks the function up again, so the hook follows a change of image.
 */
#include "failed_check.h"

#include <array>

namespace tdr71x::emu {

void FailedCheckWatch::archiveState(model::StateArchive& a) {
    bool failed = last_->has_value();
    // The flag goes first: on loading it decides whether the three fields follow.
    a.fields(failed);
    if (a.loading()) {
        if (failed) last_->emplace();
        else last_->reset();
    }
    if (failed) a.fields((*last_)->expression, (*last_)->file, (*last_)->line);
}

namespace {

// A C string the firmware passed; what cannot be read ends it.
std::string stringAt(const EmuCore& core, std::uint32_t address) {
    // Bounds the read when no terminator is found: the text is then cut at 512 characters.
    constexpr std::size_t kLongest = 512;
    std::string text;
    if (address == 0) return text;
    for (std::size_t i = 0; i < kLongest; ++i) {
        std::array<std::uint8_t, 1> byte{};
        if (!core.readMemory(address + static_cast<std::uint32_t>(i), byte) || byte[0] == 0) break;
        text.push_back(static_cast<char>(byte[0]));
    }
    return text;
}

}  // namespace

std::string FailedCheck::describe() const {
    return "\"" + expression + "\" at " + file + ":" + std::to_string(line);
}

FailedCheckWatch::FailedCheckWatch(EmuCore& core)
    : core_(core), last_(std::make_shared<std::optional<FailedCheck>>()),
      self_(std::make_shared<FailedCheckWatch*>(this)) {
    bind();
    core_.resetDone.connect([weak = std::weak_ptr(self_)](model::ResetKind) {
        const auto self = weak.lock();
        if (!self) return;
        (*self)->last_->reset();
        (*self)->bind();
    });
}

// Only the hook is removed here; the reset slot stays connected and returns early once self_ is
// gone.
FailedCheckWatch::~FailedCheckWatch() {
    if (address_) core_.removeCodeHook(*address_);
}

void FailedCheckWatch::bind() {
    const FirmwareImage* image = core_.image();
    const Symbol* entry = image ? image->symbol(kCheckFunction) : nullptr;
    const std::optional<std::uint32_t> address =
        entry ? std::optional<std::uint32_t>(entry->address & ~1U) : std::nullopt;
    // With an unchanged address the installed hook stays, so a reset never adds a second one.
    if (address == address_) return;
    if (address_) core_.removeCodeHook(*address_);
    address_ = address;
    if (!address_) return;
    core_.addCodeHook(*address_, [&core = core_, last = last_] {
        *last = FailedCheck{stringAt(core, core.reg(Reg::R0)), stringAt(core, core.reg(Reg::R1)),
                            static_cast<int>(core.reg(Reg::R2))};
    });
}

}  // namespace tdr71x::emu
