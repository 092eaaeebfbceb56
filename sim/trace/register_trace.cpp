/*
 * Formats what the device reports as text lines and writes them as they happen. The format
 * functions keep no state; RegisterTrace ties them to the device with one access observer and two
 * signal slots, each of which applies the filter before write(). The observer is removed on
 * destruction, while the slots stay connected and go quiet through the shared alive_ flag.
 */
#include "register_trace.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <optional>
#include <utility>

namespace tdr71x::trace {

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since toupper is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string knownNames(const model::Device& device) {
    std::string names;
    for (const model::RegisterBlock* b : device.blocks()) {
        if (!names.empty()) names += ", ";
        names += b->name();
    }
    return names;
}

std::string_view faultText(model::FaultKind kind) {
    switch (kind) {
        case model::FaultKind::Unmapped: return "no register there";
        case model::FaultKind::ClockGated: return "clock gate closed";
        case model::FaultKind::UnsupportedWidth: return "width not supported";
        case model::FaultKind::PoweredDown: return "core powered down";
    }
    return "?";
}

}  // namespace

BlockFilter BlockFilter::parse(std::string_view list, const model::Device& device) {
    BlockFilter filter;
    // A default filter shows everything; from here on only the listed blocks pass.
    filter.all_ = false;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        // For "LPUART0,rtc" the comma is at 7, so the first name is 7 characters long and the next
        // starts at 8. A trailing comma leaves an empty last name, which is refused like an empty
        // list.
        const std::string_view name = list.substr(from, comma == std::string_view::npos ? list.npos : comma - from);
        if (name.empty())
            throw std::invalid_argument("trace: empty block name in \"" + std::string(list) + "\"");
        const auto blocks = device.blocks();
        const auto it = std::find_if(blocks.begin(), blocks.end(),
                                     [&](const model::RegisterBlock* b) { return sameName(b->name(), name); });
        if (it == blocks.end())
            throw std::invalid_argument("trace: unknown block \"" + std::string(name) +
                                        "\" (the blocks are " + knownNames(device) + ")");
        // A block named twice is kept once. The filter holds pointers to the device's blocks, so
        // it fits only the device it was parsed for.
        if (std::find(filter.blocks_.begin(), filter.blocks_.end(), *it) == filter.blocks_.end())
            filter.blocks_.push_back(*it);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return filter;
}

// A null block, an address that nothing decodes, passes only while all_ is set, as the list never
// holds null.
bool BlockFilter::shows(const model::RegisterBlock* block) const {
    return all_ || std::find(blocks_.begin(), blocks_.end(), block) != blocks_.end();
}

namespace {

// Gives "-" without a block, block and register name where a register is known, and otherwise the
// block with the offset from its base.
std::string where(const model::RegisterBlock* block, const std::optional<model::RegisterRef>& ref, std::uint32_t address) {
    if (!block) return "-";
    if (ref) return std::string(block->name()) + " " + block->registerName(*ref);
    char offset[16];
    std::snprintf(offset, sizeof offset, " +0x%03X", address - block->base());
    return std::string(block->name()) + offset;
}

// Integer arithmetic keeps long times exact; what is below a nanosecond is cut off: 1234567890 ps
// gives "    0.001234567".
std::string seconds(std::uint64_t ps) {
    const std::uint64_t ns = ps / 1000U;
    char text[32];
    std::snprintf(text, sizeof text, "%5" PRIu64 ".%09" PRIu64, ns / 1'000'000'000U, ns % 1'000'000'000U);
    return text;
}

// "pc 0x00000A3C LPUART_ReadBlocking+0x1c", or just the PC outside every function.
std::string instruction(std::uint32_t pc, const FunctionOf& functionOf) {
    char text[24];
    std::snprintf(text, sizeof text, "pc 0x%08X", pc);
    std::string out(text);
    // Calling an empty std::function throws, so it is tested first.
    if (functionOf)
        if (const std::string function = functionOf(pc); !function.empty()) out += " " + function;
    return out;
}

}  // namespace

std::string formatAccess(const model::ObservedAccess& seen, const FunctionOf& functionOf) {
    const model::Access& a = seen.access;
    const std::string at = where(seen.block, seen.ref, a.address);

    // A refused read has no value to show and gives "-"; a refused write still shows what was
    // written. Otherwise there are two hex digits per byte: a width of 2 gives "0x00FF".
    char value[16];
    if (a.dir == model::Dir::Read && a.faulted)
        std::snprintf(value, sizeof value, "-");
    else
        std::snprintf(value, sizeof value, "0x%0*X", 2 * a.width, a.value);

    char line[128];
    std::snprintf(line, sizeof line, "%s 0x%08X %-15s %2u %c %s", seconds(a.timePs).c_str(), a.address, at.c_str(),
                  8U * a.width, a.dir == model::Dir::Read ? 'R' : 'W', value);
    std::string out(line);
    // The columns after the value line up: it is padded to a word's width.
    const auto pad = [&] { out.append(std::max<std::size_t>(1, 11 - std::string_view(value).size()), ' '); };
    // "0x00C00000" is 10 characters and gets one space, "0x1F" is 4 and gets 7, so the next column
    // starts at the same place.
    if (seen.pc) {
        pad();
        out += instruction(*seen.pc, functionOf);
    }
    if (seen.fault) {
        // After an instruction two spaces are enough; without one, the fault takes the
        // instruction's column.
        if (seen.pc)
            out += "  ";
        else
            pad();
        out += "fault: ";
        out += faultText(*seen.fault);
    }
    return out;
}

std::string formatSkipped(const model::SkippedPolls& stretch, const model::Device& device, const BlockFilter& filter,
                          const FunctionOf& functionOf) {
    std::string each;
    for (const model::PolledAccess& a : stretch.pass) {
        // A polled access is decoded here from its address to find the block for the filter and
        // the register for the text.
        const auto decoded = device.decode(a.address);
        const model::RegisterBlock* block = decoded ? decoded->block : nullptr;
        if (!filter.shows(block)) continue;
        const std::optional<model::RegisterRef> ref = decoded ? std::optional(decoded->ref) : std::nullopt;
        char access[96];
        // The separator depends on what has been added so far, not on the position in the pass, so
        // a hidden first access leaves no leading comma.
        std::snprintf(access, sizeof access, "%s0x%08X %s %u %c 0x%0*X", each.empty() ? "" : ", ", a.address,
                      where(block, ref, a.address).c_str(), 8U * a.width, a.dir == model::Dir::Read ? 'R' : 'W',
                      2 * a.width, a.value);
        each += access;
        if (a.pc) each += " " + instruction(*a.pc, functionOf);
    }
    // No access of the pass is shown, so there is no line; RegisterTrace tests for the empty
    // string.
    if (each.empty()) return {};
    char head[96];
    std::snprintf(head, sizeof head, "%s idle until %s: %" PRIu64 " passes skipped, each ", seconds(stretch.fromPs).c_str(),
                  seconds(stretch.toPs()).c_str(), stretch.passes);
    return head + each;
}

std::string formatStoredOnly(const model::StoredOnlyChange& change) {
    return seconds(change.timePs) + " note: " + change.describe();
}

RegisterTrace::RegisterTrace(model::Device& device, std::ostream& out, BlockFilter filter, FunctionOf functionOf)
    : device_(device), out_(out), filter_(std::move(filter)), functionOf_(std::move(functionOf)) {
    observer_ = device_.addAccessObserver([this](const model::ObservedAccess& seen) {
        if (!filter_.shows(seen.block)) return;
        write(formatAccess(seen, functionOf_));
    });
    // The slot holds its own copy of the shared pointer, so the flag can be read after the trace
    // is gone. It must be tested before anything is reached through this.
    device_.pollsSkipped.connect([this, alive = alive_](const model::SkippedPolls& stretch) {
        if (!*alive) return;
        if (std::string line = formatSkipped(stretch, device_, filter_, functionOf_); !line.empty()) write(line);
    });
    device_.storedOnlyChanged.connect([this, alive = alive_](const model::StoredOnlyChange& change) {
        // The order matters: filter_ is a member and may be touched only once the flag says the
        // trace still exists.
        if (!*alive || !filter_.shows(change.block)) return;
        write(formatStoredOnly(change));
    });
}

RegisterTrace::~RegisterTrace() {
    device_.removeAccessObserver(observer_);
    *alive_ = false;
}

void RegisterTrace::write(const std::string& text) {
    // One write a line: unbuffered standard error stays in order with other lines.
    const std::string line = text + '\n';
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Counts the lines of all three sources, not just accesses.
    ++lines_;
}

}  // namespace tdr71x::trace
