#include "debug_hooks.h"

#include <algorithm>

#include "memory_map.h"
#include "run_control.h"

namespace tdr71x::emu {

DebugHooks::AddressHook& DebugHooks::hookAt(std::uint32_t address) {
    auto [it, added] = byAddress_.try_emplace(address);
    if (added && blockEngine_) it->second.blockEngineHook = blockEngine_->addCodeHook(address, address);
    return it->second;
}

void DebugHooks::dropIfUnused(std::map<std::uint32_t, AddressHook>::iterator it) {
    if (it->second.breakpoint || it->second.call) return;
    if (blockEngine_) blockEngine_->removeCodeHook(it->second.blockEngineHook, it->first, it->first);
    byAddress_.erase(it);
}

void DebugHooks::addBreakpoint(std::uint32_t address) { hookAt(address & ~1U).breakpoint = true; }

void DebugHooks::removeBreakpoint(std::uint32_t address) {
    const auto it = byAddress_.find(address & ~1U);
    if (it == byAddress_.end()) return;
    it->second.breakpoint = false;
    dropIfUnused(it);
}

void DebugHooks::addCodeHook(std::uint32_t address, std::function<void()> hook) {
    hookAt(address & ~1U).call = std::move(hook);
}

void DebugHooks::removeCodeHook(std::uint32_t address) {
    const auto it = byAddress_.find(address & ~1U);
    if (it == byAddress_.end()) return;
    it->second.call = nullptr;
    dropIfUnused(it);
}

bool DebugHooks::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    if (length == 0 || !(kRam.contains(address, length) || kPeripherals.contains(address, length) ||
                         kPrivatePeripherals.contains(address, length)))
        return false;
    watches_.push_back(Watchpoint{address, length, kind});
    return true;
}

void DebugHooks::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watchpoint& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it != watches_.end()) watches_.erase(it);
}

bool DebugHooks::within(std::uint32_t start, std::uint32_t end) const {
    const auto it = byAddress_.lower_bound(start);
    return it != byAddress_.end() && it->first < end;
}

DebugHooks::Verdict DebugHooks::before(std::uint32_t address, const RunControl& control) {
    if (byAddress_.empty()) return Verdict::GoesOn;
    const auto it = byAddress_.find(address);
    if (it == byAddress_.end()) return Verdict::GoesOn;
    if (address == resumeOver_) {
        resumeOver_ = kNoInstruction;  // the core halted here and goes on: this once, past it
        return Verdict::GoesOn;
    }
    if (it->second.breakpoint) return Verdict::Breakpoint;
    if (it->second.call) {
        const std::function<void()> call = it->second.call;
        call();
        if (control.stopRequested()) {
            resumeOverBreakpoint_ = address;  // the hook has run: going on does not run it again
            return Verdict::StopRequested;
        }
    }
    return Verdict::GoesOn;
}

void DebugHooks::sliceStartsAt(std::uint32_t pc) {
    resumeOver_ = pc == resumeOverBreakpoint_ ? pc : kNoInstruction;
    resumeOverBreakpoint_ = kNoInstruction;
    passWatchAt_ = pc == resumeOverWatch_ ? pc : kNoInstruction;
    resumeOverWatch_ = kNoInstruction;
}

DebugHooks::Watch DebugHooks::check(std::uint32_t instruction, std::uint32_t address, std::uint8_t size, bool write,
                                    std::uint32_t value) {
    if (hit_ || instruction == passWatchAt_) return Watch::Missed;
    for (const Watchpoint& w : watches_) {
        const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        if (kind && address < w.address + w.length && w.address < address + size) {
            hit_ = WatchHit{address, size, write, value};
            return Watch::Hit;
        }
    }
    return Watch::Missed;
}

}  // namespace tdr71x::emu
