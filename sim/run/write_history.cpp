/*
 * Files the device's accepted writes under the address of the register they hit, with a running
 * total and a short queue of the latest.
 */
#include "run/write_history.h"

namespace tdr71x::run {

void archiveState(model::StateArchive& a, RegisterWrite& w) { a.fields(w.timePs, w.value, w.pc); }
void archiveState(model::StateArchive& a, RegisterHistory& h) { a.fields(h.writes, h.last); }

WriteHistory::WriteHistory(model::Device& device)
    : device_(device), observer_(device.addAccessObserver([this](const model::ObservedAccess& seen) {
          const model::Access& access = seen.access;
          // A write the bus refused stored nothing.
          if (access.dir != model::Dir::Write || seen.fault || !seen.block || !seen.ref) return;
          RegisterHistory& h = registers_[seen.block->addressOf(*seen.ref)];
          ++h.writes;
          h.last.push_back(RegisterWrite{access.timePs, access.value, seen.pc});
          // After 33 writes the total is 33 and the queue holds writes 2 to 33.
          if (h.last.size() > kKeptPerRegister) h.last.pop_front();
      }, model::Device::Observed::Writes)) {}

// The observer's lambda holds `this`, so it must not outlive the object.
WriteHistory::~WriteHistory() { device_.removeAccessObserver(observer_); }

const RegisterHistory& WriteHistory::of(std::uint32_t address) const {
    // One shared empty history keeps the returned reference valid without adding an entry to the
    // map.
    static const RegisterHistory kNone;
    const auto it = registers_.find(address);
    return it == registers_.end() ? kNone : it->second;
}

void WriteHistory::archiveState(model::StateArchive& a) {
    std::vector<std::pair<std::uint32_t, RegisterHistory>> all(registers_.begin(), registers_.end());
    a.fields(all);
    if (a.loading()) registers_ = {all.begin(), all.end()};
}

}  // namespace tdr71x::run
