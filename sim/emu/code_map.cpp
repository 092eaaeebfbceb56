#include "code_map.h"

#include <algorithm>
#include <stdexcept>

namespace tdr71x::emu {

namespace {

bool stackBased(const MemoryAccess& m) {
    return m.form == AddressForm::Stack || m.form == AddressForm::Push || m.form == AddressForm::Pop;
}

// Whether two accesses of one block, worked out from the same registers,
// could go to one address. Literal loads read flash at a fixed address,
// which no attributed access (a peripheral's or a fault's) can be.
enum class Overlap { Never, UnlessStackNearRamEdge, Possible };

Overlap overlap(const MemoryAccess& a, const MemoryAccess& b) {
    if (a.form == AddressForm::Literal || b.form == AddressForm::Literal) return Overlap::Never;
    // An SP-based access with SP well inside RAM goes to RAM, where no
    // attributed access goes. With SP within 1 KiB of RAM's edge (a stack
    // that overflows, say) such a pair could still be told apart only by an
    // exact PC; the core then reports that it cannot, rather than paying a
    // look at SP on every run of every such block.
    if (stackBased(a) || stackBased(b)) return Overlap::UnlessStackNearRamEdge;
    if (a.form == AddressForm::Immediate && b.form == AddressForm::Immediate && a.rn == b.rn) {
        const int al = a.imm, ah = a.imm + a.size, bl = b.imm, bh = b.imm + b.size;
        return al < bh && bl < ah ? Overlap::Possible : Overlap::Never;
    }
    return Overlap::Possible;
}

}  // namespace

bool readsOnlyEarlierWrites(std::span<const CodeMap::Block* const> pass) {
    std::uint32_t written = 0, defined = 0;
    for (const CodeMap::Block* b : pass) written |= b->flowWrites;
    for (const CodeMap::Block* b : pass) {
        if ((b->flowReads & written & ~defined) != 0) return false;
        defined |= b->flowWrites;
    }
    return true;
}

std::size_t CodeMap::Block::indexOf(std::uint32_t address) const {
    for (std::size_t i = 0; i < instructions.size(); ++i)
        if (instructions[i].address == address) return i;
    throw std::logic_error("code map: an address that is not an instruction of its block");
}

CodeMap::CodeMap(Fetch fetch, View view) : fetch_(std::move(fetch)), view_(std::move(view)) {}

void CodeMap::load(std::uint32_t first, std::uint32_t end) {
    first &= ~1U;
    end = std::max(first, (end + 1U) & ~1U);
    tableFirst_ = first;
    tableEnd_ = end;
    table_.assign((end - first) / 2, DecodedInstruction{});
    blockAt_.assign((end - first) / 2, nullptr);
    pollSites_.assign((end - first) / 2, false);
    blocks_.clear();
    outside_.clear();
    for (std::uint32_t a = first; a < end; a += 2) {
        const std::uint16_t hw = fetch_(a).value_or(0);
        table_[(a - first) / 2] = decodeInstruction(hw, fetch_(a + 2).value_or(0));
    }
}

void CodeMap::changed(std::uint32_t address, std::uint32_t length) {
    const std::uint64_t end = std::uint64_t{address} + length;
    // The instruction before may be a 32-bit one whose second half changed.
    for (std::uint64_t a = (address & ~1U) >= 2 ? (address & ~1U) - 2 : 0; a < end; a += 2) {
        if (a < tableFirst_ || a >= tableEnd_) continue;
        const auto at = static_cast<std::uint32_t>(a);
        table_[(at - tableFirst_) / 2] = decodeInstruction(fetch_(at).value_or(0), fetch_(at + 2).value_or(0));
        pollSites_[(at - tableFirst_) / 2] = false;
    }
    // Blocks are few: drop those that overlap.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (b.end == b.start || b.end <= address || b.start >= end) continue;
        blockAt_[(b.start - tableFirst_) / 2] = nullptr;
        b.end = b.start;  // dead
    }
}

DecodedInstruction CodeMap::decode(std::uint32_t address) const {
    if (address >= tableFirst_ && address < tableEnd_ && (address & 1U) == 0) return table_[(address - tableFirst_) / 2];
    return decodeInstruction(fetch_(address).value_or(0), fetch_(address + 2).value_or(0));
}

CodeMap::Block CodeMap::build(std::uint32_t start, std::uint32_t size) const {
    Block b;
    b.start = start;
    b.end = start + size;
    std::uint32_t cycles = 0;
    for (std::uint32_t a = start; a < b.end;) {
        const DecodedInstruction d = decode(a);
        if (d.memory.any()) b.memory.push_back(static_cast<std::uint16_t>(b.instructions.size()));
        b.instructions.push_back(Instruction{a, cycles, d});
        b.lastStart = cycles;
        cycles += d.timing.cycles;
        b.changesPrimask = b.changesPrimask || d.changesPrimask;
        b.hasHint = b.hasHint || d.hint != Hint::None;
        b.setsStackPointer = b.setsStackPointer || d.setsStackPointer;
        a += d.size;
    }
    b.cycles = cycles;
    if (!b.instructions.empty()) {
        const Instruction& last = b.instructions.back();
        b.branchExtra = last.decoded.timing.branchExtra;
        b.loopsOnItself = last.decoded.unconditionalB && last.address + 4U + last.decoded.branchOffset == start &&
                          std::all_of(b.instructions.begin(), b.instructions.end() - 1,
                                      [](const Instruction& i) { return i.decoded.noEffect; });
    }
    classify(b);
    // Every instruction's data flow, where it is known for all of them.
    b.pollable = !b.instructions.empty() && start >= tableFirst_ && b.end <= tableEnd_;
    std::uint32_t writtenTwice = 0;
    unsigned reads = 0;
    for (std::size_t i = 0; b.pollable && i < b.instructions.size(); ++i) {
        const Instruction& insn = b.instructions[i];
        const std::optional<std::uint16_t> op = fetch_(insn.address);
        const std::optional<Dataflow> flow = op ? pollDataflow(*op) : std::nullopt;
        if (!flow) {
            b.pollable = false;
            break;
        }
        if (insn.decoded.memory.any() && insn.decoded.memory.form != AddressForm::Literal && reads++ == 0)
            b.poll = static_cast<std::uint16_t>(i);
        b.flowReads |= flow->reads & ~b.flowWrites;
        writtenTwice |= b.flowWrites & flow->writes;
        b.flowWrites |= flow->writes;
    }
    // A block that branches back to its own start, reads through one load (and
    // perhaps the literal pool), stores nothing and touches no special
    // register, and whose every instruction reads only what the block does not
    // write or has written before it in the same pass. Each pass then ends in
    // a state that depends on the value read alone: once a pass has read
    // without changing the device, every later pass reads the same and ends in
    // the same state, until the device changes (see Device::stateVersion).
    const Instruction* const branch = b.instructions.empty() ? nullptr : &b.instructions.back();
    const CodeMap::Block* const self = &b;
    b.spinsOnItself = b.pollable && branch->decoded.directBranch &&
                      branch->address + 4U + branch->decoded.branchOffset == start && readsOnlyEarlierWrites({&self, 1});
    b.pollsOnItself = b.spinsOnItself && !b.needsExactPc && reads == 1;
    // Then the registers at every boundary of a pass are those at its start.
    b.pollWritesOnce = b.pollsOnItself && writtenTwice == 0;
    if (b.setsStackPointer) {
        // Nothing after it reads SP in the block: the core puts its low bits right at the next block.
        std::size_t last = 0;
        for (std::size_t i = 0; i < b.instructions.size(); ++i)
            if (b.instructions[i].decoded.setsStackPointer) last = i;
        const std::size_t after = b.instructions.size() - 1 - last;
        const DecodedInstruction& end = b.instructions.back().decoded;
        b.stackPointerSetAtEnd = after == 0 || (after == 1 && (end.directBranch || (end.size == 4 && end.endsRun && !end.memory.any())));
    }
    b.instructionCount = static_cast<std::uint32_t>(b.instructions.size());
    b.checkedOnEntry = b.instructions.empty() || b.changesPrimask || b.setsStackPointer || b.loopsOnItself || b.spinsOnItself || b.needsExactPc ||
                b.hasHint ||
                start < tableFirst_ || b.end > tableEnd_;
    return b;
}

// A memory access in a block is attributed to the first of its memory
// instructions (after the last one attributed) whose address, worked out from
// the registers at the access, is the address accessed. That is only wrong
// when an earlier instruction of the block that went elsewhere would, from
// the registers as they are now, have gone there too, which needs a register
// of its address written between it and the one that made the access.
void CodeMap::classify(Block& b) const {
    // Each ambiguous pair is a span (first, second] a marker must fall in. As
    // few markers as hit every span: by the spans' ends, in order, the end of
    // each span no marker hits yet; of the spans ending at one instruction
    // the one that begins last is the first found going back from it.
    b.markers.clear();
    for (std::size_t j = 1; j < b.memory.size(); ++j) {
        const std::size_t second = b.memory[j];
        const MemoryAccess& c = b.instructions[second].decoded.memory;
        std::uint16_t written = 0;  // by the instructions from the first of the pair up to the second
        for (std::size_t i = j; i-- > 0;) {
            const std::size_t first = b.memory[i];
            for (std::size_t k = first; k < b.memory[i + 1]; ++k) written |= b.instructions[k].decoded.writes;
            const MemoryAccess& a = b.instructions[first].decoded.memory;
            if ((written & a.addressRegisters()) == 0 || a.load != c.load || a.size != c.size) continue;
            // UnlessStackNearRamEdge: told apart unless SP is near RAM's edge.
            if (overlap(a, c) != Overlap::Possible) continue;
            if (b.markers.empty() || b.markers.back() <= first) b.markers.push_back(static_cast<std::uint16_t>(second));
            break;
        }
    }
    b.needsExactPc = !b.markers.empty();
}

std::vector<std::uint32_t> CodeMap::exactPcMarkers() const {
    std::vector<std::uint32_t> markers;
    Block run;  // what classify looks at, one run after the other
    for (std::uint32_t a = tableFirst_; a < tableEnd_;) {
        const DecodedInstruction& d = table_[(a - tableFirst_) / 2];
        if (d.memory.any()) run.memory.push_back(static_cast<std::uint16_t>(run.instructions.size()));
        run.instructions.push_back(Instruction{a, 0, d});
        a += d.size;
        if (!d.endsRun && a < tableEnd_) continue;
        if (run.memory.size() >= 2) {
            classify(run);
            for (const std::uint16_t m : run.markers) markers.push_back(run.instructions[m].address);
        }
        run.instructions.clear();
        run.memory.clear();
    }
    return markers;
}

std::vector<std::uint32_t> CodeMap::hints() const {
    std::vector<std::uint32_t> found;
    for (std::uint32_t a = tableFirst_; a < tableEnd_; a += 2)
        if (table_[(a - tableFirst_) / 2].hint != Hint::None) found.push_back(a);
    return found;
}

CodeMap::Block& CodeMap::block(std::uint32_t start, std::uint32_t size) {
    if (start < tableFirst_ || start + size > tableEnd_ || (start & 1U) != 0) {
        Block& o = outside_[start];
        if (o.start == start && o.end == start + size && !o.bytes.empty() && current(o)) return o;
        o = build(start, size);
        if (const std::uint8_t* now = view_ ? view_(start, size) : nullptr) o.bytes.assign(now, now + size);
        return o;
    }
    Block*& slot = blockAt_[(start - tableFirst_) / 2];
    if (slot && slot->end - slot->start == size) return *slot;
    Block* b;
    if (slot) {
        b = slot;
        *b = build(start, size);  // the same start, translated to another length
    } else {
        b = &blocks_.emplace_back(build(start, size));
        slot = b;
    }
    if (b->pollsOnItself) pollSites_[(b->instructions[b->poll].address - tableFirst_) / 2] = true;
    return *b;
}

}  // namespace tdr71x::emu
