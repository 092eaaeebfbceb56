#include "register_trace.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tdr71x::trace {

namespace {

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
    filter.all_ = false;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        const std::string_view name = list.substr(from, comma == std::string_view::npos ? list.npos : comma - from);
        if (name.empty())
            throw std::invalid_argument("trace: empty block name in \"" + std::string(list) + "\"");
        const auto blocks = device.blocks();
        const auto it = std::find_if(blocks.begin(), blocks.end(),
                                     [&](const model::RegisterBlock* b) { return sameName(b->name(), name); });
        if (it == blocks.end())
            throw std::invalid_argument("trace: unknown block \"" + std::string(name) +
                                        "\" (the blocks are " + knownNames(device) + ")");
        if (std::find(filter.blocks_.begin(), filter.blocks_.end(), *it) == filter.blocks_.end())
            filter.blocks_.push_back(*it);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return filter;
}

bool BlockFilter::shows(const model::RegisterBlock* block) const {
    return all_ || std::find(blocks_.begin(), blocks_.end(), block) != blocks_.end();
}

std::string formatAccess(const model::ObservedAccess& seen) {
    const model::Access& a = seen.access;
    std::string where;
    if (!seen.block) {
        where = "-";
    } else if (seen.ref) {
        where = std::string(seen.block->name()) + " " + seen.block->registerName(*seen.ref);
    } else {
        char offset[16];
        std::snprintf(offset, sizeof offset, " +0x%03X", a.address - seen.block->base());
        where = std::string(seen.block->name()) + offset;
    }

    char value[16];
    if (a.dir == model::Dir::Read && a.faulted)
        std::snprintf(value, sizeof value, "-");
    else
        std::snprintf(value, sizeof value, "0x%0*X", 2 * a.width, a.value);

    const std::uint64_t ns = a.timePs / 1000U;
    char line[128];
    std::snprintf(line, sizeof line, "%5" PRIu64 ".%09" PRIu64 " 0x%08X %-15s %2u %c %s", ns / 1'000'000'000U,
                  ns % 1'000'000'000U, a.address, where.c_str(), 8U * a.width, a.dir == model::Dir::Read ? 'R' : 'W',
                  value);
    std::string out(line);
    if (seen.fault) {
        out.append(std::max<std::size_t>(1, 11 - std::string_view(value).size()), ' ');
        out += "fault: ";
        out += faultText(*seen.fault);
    }
    return out;
}

RegisterTrace::RegisterTrace(model::Device& device, std::ostream& out, BlockFilter filter)
    : device_(device), out_(out), filter_(std::move(filter)) {
    device_.setAccessObserver([this](const model::ObservedAccess& seen) {
        if (!filter_.shows(seen.block)) return;
        // One write a line: unbuffered standard error stays in order with other lines.
        const std::string line = formatAccess(seen) + '\n';
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        ++lines_;
    });
}

RegisterTrace::~RegisterTrace() { device_.setAccessObserver({}); }

}  // namespace tdr71x::trace
