// The register trace: one line per peripheral access as the device model
// sees it (virtual time, address, block and register, width, read or write,
// value, fault), for the blocks a filter selects.
//
// It hangs off the device's access observer, so with no trace attached an
// access costs one test more, and a long traced run holds nothing in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/device.h"

namespace tdr71x::trace {

// The blocks a trace shows: all of them, or those named.
class BlockFilter {
public:
    BlockFilter() = default;  // every block, and accesses that no block decodes

    // A comma-separated list of the device's block names in any case
    // ("LPUART0,rtc"). Throws std::invalid_argument naming the first unknown
    // or empty name, with the names there are.
    static BlockFilter parse(std::string_view list, const model::Device& device);

    bool all() const { return all_; }
    bool shows(const model::RegisterBlock* block) const;

private:
    bool all_ = true;
    std::vector<const model::RegisterBlock*> blocks_;
};

// The function an instruction address is in, as "LPUART_ReadBlocking+0x1c";
// empty where no function covers it.
using FunctionOf = std::function<std::string(std::uint32_t pc)>;

// One access as a line, without the line end; the instruction that made it
// follows the value, when the core tells it:
//   "    0.001234567 0x40054004 LPUART0 STAT    32 R 0x00C00000 pc 0x00000A3C LPUART_ReadBlocking+0x1c"
// and a refused access ends with what refused it ("fault: clock gate closed").
std::string formatAccess(const model::ObservedAccess& access, const FunctionOf& functionOf = {});

// A stretch of polling a core skipped, as one line, without the line end:
//   "    0.002334020 idle until    1.002338583: 599999 passes skipped, each
//    0x40054004 LPUART0 STAT 32 R 0x00C00000 pc 0x00000A3C LPUART_ReadBlocking+0x1c"
// (one line), the accesses of a pass the filter shows; empty if it shows none.
std::string formatSkipped(const model::SkippedPolls& stretch, const model::Device& device, const BlockFilter& filter = {},
                          const FunctionOf& functionOf = {});

// A write that changed a field the model only stores, the first time, as one
// line without the line end:
//   "    0.001234567 note: LPUART0 BAUD MATCFG set to 2: address matching is not modelled"
std::string formatStoredOnly(const model::StoredOnlyChange& change);

// Writes a line to `out` for each access the filter shows, one for each
// stretch of skipped polling and one after a write that changed a field the
// model only stores the first time, from construction until destruction. It
// is the device's only access observer meanwhile.
class RegisterTrace {
public:
    RegisterTrace(model::Device& device, std::ostream& out, BlockFilter filter = {}, FunctionOf functionOf = {});
    ~RegisterTrace();
    RegisterTrace(const RegisterTrace&) = delete;
    RegisterTrace& operator=(const RegisterTrace&) = delete;

    std::uint64_t lines() const { return lines_; }

private:
    void write(const std::string& text);

    model::Device& device_;
    std::ostream& out_;
    BlockFilter filter_;
    model::Device::ObserverId observer_ = 0;
    FunctionOf functionOf_;
    std::uint64_t lines_ = 0;
    // The device's signals cannot be disconnected: the slot outlives the trace and asks.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tdr71x::trace
