/*
 * Lays the image's flash segments out in one flat buffer, decodes it at each halfword and joins
 * what it decodes with the symbol table's functions and the line table's ranges. The result is a
 * table indexed by (address - first_) / 2, which gives lookups without a search. The functions are
 * collected first, since table entries refer to them by position. The sweep that marks instruction
 * starts comes last, because it steps by the decoded sizes and contains() depends on the finished
 * table.
 */
#include "code_index.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "memory_map.h"
#include "thumb_decode.h"

namespace tdr71x::profile {

namespace {

std::string demangled(const std::string& name) {
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

}  // namespace

// The masks drop the register bits and keep the opcode: BX LR is 0x4770, and 0x4770 & 0xFF87 is
// 0x4700, a Return. Only the BL test looks at `second`, so for a 16-bit instruction it may be
// whatever halfword follows.
Flow flowOf(std::uint16_t first, std::uint16_t second) {
    if ((first & 0xF800U) == 0xF000U && (second & 0xD000U) == 0xD000U) return Flow::Call;  // BL
    if ((first & 0xFF87U) == 0x4780U) return Flow::Call;                                    // BLX Rm
    if ((first & 0xFF87U) == 0x4700U) return Flow::Return;                                  // BX Rm
    if ((first & 0xFF00U) == 0xBD00U) return Flow::Return;                                  // POP {..., PC}
    if ((first & 0xFF87U) == 0x4687U || (first & 0xFF87U) == 0x4487U) return Flow::Return;  // MOV PC, Rm; ADD PC, Rm
    return Flow::Other;
}

CodeIndex::CodeIndex(const emu::FirmwareImage& image, LineTable lines) : lines_(std::move(lines)) {
    // The image's flash, as the core fetches it.
    std::uint32_t first = 0xFFFFFFFFU, end = 0;
    for (const emu::Segment& s : image.segments()) {
        if (!emu::kFlash.contains(s.address) || s.bytes.empty()) continue;
        // Rounded down to a halfword so that table entries stay aligned with instruction
        // addresses: a segment at 0x401 starts the table at 0x400.
        first = std::min(first, s.address & ~1U);
        end = std::max(end, static_cast<std::uint32_t>(s.address + s.bytes.size()));
    }
    // With no flash bytes the index stays empty: contains() is false for any address and at()
    // gives the unknown instruction.
    if (first >= end) return;
    first_ = first;
    // Gaps between segments read as zero.
    std::vector<std::uint8_t> flash(end - first, 0);
    for (const emu::Segment& s : image.segments())
        if (emu::kFlash.contains(s.address) && !s.bytes.empty())
            std::copy(s.bytes.begin(), s.bytes.end(), flash.begin() + (s.address - first));
    // Little-endian. Past the end it gives 0, so the last halfword can still be decoded with a
    // second one beside it.
    const auto halfword = [&](std::size_t offset) -> std::uint16_t {
        return offset + 1 < flash.size() ? static_cast<std::uint16_t>(flash[offset] | flash[offset + 1] << 8) : 0;
    };

    // Functions by address; of several at one address (aliases), the global
    // one, then the first by name.
    std::map<std::uint32_t, const emu::Symbol*> byAddress;
    for (const emu::Symbol& s : image.symbols()) {
        if (!s.function) continue;
        auto [it, added] = byAddress.try_emplace(s.address, &s);
        if (!added && ((s.global && !it->second->global) ||
                       (s.global == it->second->global && s.name < it->second->name)))
            it->second = &s;
    }
    std::map<std::uint32_t, std::uint32_t> functionAt;
    // The map is walked by address, so functions_ ends up in ascending address order, one entry
    // per address.
    for (const auto& [address, s] : byAddress) {
        functionAt.emplace(address, static_cast<std::uint32_t>(functions_.size()));
        functions_.push_back(Function{s->name, s->readable, demangled(s->name), address, s->size,
                                      lines_.lineAt(address).value_or(kNoLine)});
    }

    table_.resize((end - first) / 2);
    const auto ranges = lines_.ranges();
    auto range = ranges.begin();
    for (std::size_t i = 0; i < table_.size(); ++i) {
        const std::uint32_t address = first + static_cast<std::uint32_t>(2 * i);
        const std::uint16_t a = halfword(2 * i), b = halfword(2 * i + 2);
        // Decoded at each halfword, the second half of a 32-bit instruction and literal data
        // included; `start` later tells which entries are real instructions.
        const emu::DecodedInstruction d = emu::decodeInstruction(a, b);
        Instruction& insn = table_[i];
        insn.size = d.size;
        insn.cycles = d.timing.cycles;
        insn.branchExtra = d.timing.branchExtra;
        insn.flow = flowOf(a, b);
        insn.conditionalBranch = d.directBranch && !d.unconditionalB;
        // The line table's ranges come in address order, as the halfwords do.
        while (range != ranges.end() && range->end <= address) ++range;
        insn.line = range != ranges.end() && range->start <= address ? range->line : kNoLine;
        // The function of the address before, unless this one starts another or leaves it.
        const bool sameAsBefore = i > 0 && !functionAt.contains(address) && table_[i - 1].function != kNoFunction &&
                                  address < functions_[table_[i - 1].function].address + functions_[table_[i - 1].function].size;
        // The shortcut saves a symbol lookup per halfword. A function of size 0 never passes its
        // range test, so there the lookup decides.
        if (sameAsBefore) {
            insn.function = table_[i - 1].function;
        } else if (const emu::Symbol* s = image.functionAt(address)) {
            // The symbol found may be an alias; going through its address gives the one function
            // kept for it.
            const auto it = functionAt.find(s->address);
            if (it != functionAt.end()) insn.function = it->second;
        }
    }
    // Instruction starts: each function swept from its start, skipping its literal pools.
    const auto data = lines_.dataInCode();
    const auto isData = [&](std::uint32_t address) {
        // The only range that can hold the address is the last one starting at or before it. With
        // [0x120, 0x128), 0x124 is data and 0x128 is not.
        auto it = std::upper_bound(data.begin(), data.end(), address,
                                   [](std::uint32_t a, const auto& r) { return a < r.first; });
        return it != data.begin() && address < std::prev(it)->second;
    };
    for (const Function& f : functions_) {
        // A symbol without a size still gets its first instruction marked.
        const std::uint32_t last = f.size != 0 ? f.address + f.size : f.address + 2;
        for (std::uint32_t at = f.address; at < last && contains(at);) {
            if (isData(at)) {
                at += 2;
                continue;
            }
            Instruction& insn = table_[(at - first_) / 2];
            insn.start = true;
            at += insn.size;
        }
    }
}

}  // namespace tdr71x::profile
