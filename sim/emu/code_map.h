// What the emulated core knows of the code it runs: each instruction of the
// loaded image decoded once, and each translated block as Unicorn reports it
// (its start and size) with its cycles per instruction, so that virtual time
// is counted per block and a peripheral access inside a block is charged at
// its own instruction.
//
// Unicorn reports the start of the block, not the instruction, in a memory
// hook; the core finds the instruction from the address accessed and the
// registers (see BlockRunner). Where a block could leave that ambiguous (two
// accesses of one form whose address registers change between them), the
// later of the two is a marker: a code hook on it tells whether the block's
// run has reached it, which is all the core needs to tell them apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "thumb_decode.h"

namespace tdr71x::emu {

class CodeMap {
public:
    struct Instruction {
        std::uint32_t address;
        std::uint32_t cyclesBefore;  // from the start of the block
        DecodedInstruction decoded;
    };

    struct Block {
        std::uint32_t start = 0;
        std::uint32_t end = 0;          // one past the last instruction
        std::uint32_t cycles = 0;       // all its instructions, falling through
        std::uint32_t lastStart = 0;    // the cycle at which its last instruction starts
        std::uint8_t branchExtra = 0;   // its last instruction's refill, charged if it branches
        bool changesPrimask = false;
        bool setsStackPointer = false;  // an MSR MSP or MSR PSP: the step engine runs it
        bool loopsOnItself = false;     // no-effect instructions and a B to its own start
        bool needsExactPc = false;      // it has markers (see the header comment)
        // A loop of this block alone that only reads, each pass ending in a
        // state that depends on what it read alone (see spinsOnItself in the source).
        bool spinsOnItself = false;
        bool pollsOnItself = false;     // and reads through one load (a peripheral's, where it polls)
        bool pollWritesOnce = false;    // and each register and flag it writes, it writes once a pass
        // Every instruction's data flow known (see pollDataflow), so no store:
        // the block may be part of a loop of several blocks that only polls.
        bool pollable = false;
        std::uint32_t flowReads = 0;   // pollable: what it reads before it writes it
        std::uint32_t flowWrites = 0;  // pollable: what it writes
        bool noPollPath = false;       // a loop from it turned out to read what it writes later
        bool stackPointerSetAtEnd = false;  // its MSR MSP or PSP is last, or just before a branch
        bool exactPcHooked = false;     // the core has its code hook in place
        bool hasHint = false;           // a WFE, SEV or YIELD, which the core carries out itself
        bool hintsHooked = false;       // each with its code hook in place
        bool checkedOnEntry = false;    // any of the above, or empty: the block runner looks closer as it enters
        std::uint32_t instructionCount = 0;
        std::vector<Instruction> instructions;
        std::vector<std::uint16_t> memory;  // indices of the instructions that access memory
        std::vector<std::uint16_t> markers;  // of those, the ones a code hook must mark (in order)
        std::vector<std::uint8_t> bytes;     // outside the table: the code it was built from
        std::uint16_t poll = kNoRead;       // pollable: the index of its first read not from the literal pool
        static constexpr std::uint16_t kNoRead = 0xFFFF;

        std::size_t count() const { return instructionCount; }
        // The instruction at `address`, which must be one of the block's.
        std::size_t indexOf(std::uint32_t address) const;
        // The cycle offset of the boundary before instruction `index` (count(): the end).
        std::uint32_t cyclesAt(std::size_t index) const {
            return index < instructions.size() ? instructions[index].cyclesBefore : cycles;
        }
    };

    // Halfwords of code: flash and RAM as the core sees them; none where nothing is.
    using Fetch = std::function<std::optional<std::uint16_t>(std::uint32_t address)>;
    // The bytes of [address, address + length) in flash or RAM, or null.
    using View = std::function<const std::uint8_t*(std::uint32_t address, std::uint32_t length)>;

    explicit CodeMap(Fetch fetch, View view = {});

    // Decodes every halfword of [first, end) (the image's flash) into the
    // table; forgets every block.
    void load(std::uint32_t first, std::uint32_t end);
    // Code in [address, address + length) changed: blocks and decodes there are forgotten.
    void changed(std::uint32_t address, std::uint32_t length);

    // The range load() decoded.
    std::uint32_t first() const { return tableFirst_; }
    std::uint32_t end() const { return tableEnd_; }

    // The instruction at `address`, from the table or decoded now.
    DecodedInstruction decode(std::uint32_t address) const;
    // The table's instruction at `address`; null outside the table.
    const DecodedInstruction* tabled(std::uint32_t address) const {
        if (address < tableFirst_ || address >= tableEnd_ || (address & 1U) != 0) return nullptr;
        return &table_[(address - tableFirst_) / 2];
    }

    // The block Unicorn translated at `start` with `size` bytes; built the
    // first time it is seen. Code outside the table (RAM, say) is kept with
    // its bytes and built again when they have changed: nothing else tells
    // the map when it changes.
    Block& block(std::uint32_t start, std::uint32_t size);
    // Whether `b` is still what its code says (outside the table it may have changed).
    bool current(const Block& b) const {
        if (b.bytes.empty()) return true;
        const std::uint8_t* now = view_ ? view_(b.start, b.end - b.start) : nullptr;
        return now && std::equal(b.bytes.begin(), b.bytes.end(), now);
    }

    // The markers of each run of the table's instructions up to one that
    // ends a translated block: any block Unicorn translates is such a run or
    // a part of one, so hooks put there before it runs spare translating it
    // twice.
    std::vector<std::uint32_t> exactPcMarkers() const;
    // The table's WFE, SEV and YIELD instructions.
    std::vector<std::uint32_t> hints() const;
    // Whether the instruction at `address` is the read of a block that polls on itself.
    bool pollSite(std::uint32_t address) const {
        return address >= tableFirst_ && address < tableEnd_ && pollSites_[(address - tableFirst_) / 2];
    }

private:
    Block build(std::uint32_t start, std::uint32_t size) const;
    void classify(Block& block) const;

    Fetch fetch_;
    std::uint32_t tableFirst_ = 0, tableEnd_ = 0;
    std::vector<DecodedInstruction> table_;  // per halfword of [tableFirst_, tableEnd_)
    std::vector<Block*> blockAt_;            // per halfword: the block that starts there, in blocks_
    std::vector<bool> pollSites_;            // per halfword
    std::deque<Block> blocks_;
    std::unordered_map<std::uint32_t, Block> outside_;  // by start; nodes stay where they are
    View view_;
};

// Whether a pass through `pass`'s pollable blocks in turn reads only what no
// block of it writes, or what it has written before the read: then the pass
// ends in a state that depends only on the values it read.
bool readsOnlyEarlierWrites(std::span<const CodeMap::Block* const> pass);

}  // namespace tdr71x::emu
