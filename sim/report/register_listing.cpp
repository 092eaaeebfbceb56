/*
 * Formats a block's registers and a device's address map as text, and finds a block by name. An
 * ordinary register element becomes a row of label, address and value, with the value decoded into
 * fields. Rows are gathered before anything is printed because the column widths depend on the
 * longest entries; a second pass pads them and wraps the fields. Byte arrays take a shorter path,
 * up to sixteen elements to a row and no fields.
 */
#include "report/register_listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tdr71x::report {

namespace {

// `digits` is a minimum filled with zeros: 0x1F gives "0x0000001F" for 8 and "0x1F" for 0.
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

bool sameName(std::string_view a, std::string_view b) {
    // The sizes must match first, since std::equal reads as many characters of `b` as `a` has. The
    // casts keep negative char values away from toupper, where they are undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The widest line of a listing, as a terminal shows it without wrapping.
constexpr std::size_t kColumns = 100;

// "TCE=1 TAF=0 PRESCALE=0x1F", the field at the top bit first, as reference
// manuals draw them; small fields and a register's only field in decimal.
// Reserved bits are no field (the value shows them).
std::vector<std::string> fields(const model::RegisterSpec& spec, std::uint32_t value) {
    std::vector<const model::Field*> byTopBit;
    for (const model::Field& f : spec.fields)
        if (f.modelling != model::Modelling::Reserved) byTopBit.push_back(&f);
    std::sort(byTopBit.begin(), byTopBit.end(), [](const model::Field* a, const model::Field* b) { return a->shift > b->shift; });
    std::vector<std::string> out;
    for (const model::Field* f : byTopBit) {
        const std::uint32_t v = f->get(value);
        const bool decimal = f->width <= 4 || byTopBit.size() == 1;
        out.push_back(std::string(f->name) + '=' + (decimal ? std::to_string(v) : hex(v, 0)));
    }
    return out;
}

// `head` and the fields after it, wrapped at kColumns under the first field.
std::string wrapped(const std::string& head, const std::vector<std::string>& items) {
    std::string out = head;
    std::size_t column = head.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The 1 is the space before the item: at column 92 an item of 7 characters ends at 100 and
        // stays, one of 8 moves to the next line. The first item is never moved, so an item too
        // long for the line simply runs over.
        if (i > 0 && column + 1 + items[i].size() > kColumns) {
            out += "\n" + std::string(head.size(), ' ');
            column = head.size();
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        out += items[i];
        column += items[i].size();
    }
    return out + "\n";
}

}  // namespace

const model::RegisterBlock* findBlock(const model::Device& device, std::string_view name) {
    for (const model::RegisterBlock* block : device.blocks())
        if (sameName(block->name(), name)) return block;
    return nullptr;
}

std::string listRegisters(const model::RegisterBlock& block) {
    struct Row {
        std::string label, address, value;
        std::vector<std::string> fields;
    };
    std::vector<Row> rows;
    for (std::uint16_t index = 0; index < block.registers().size(); ++index) {
        const model::RegisterSpec& spec = block.registers()[index];
        if (spec.count > 1 && spec.width == 1) {
            // A byte array (the LCD's waveforms) reads best as rows of bytes.
            constexpr int kRow = 16;
            for (int first = 0; first < spec.count; first += kRow) {
                // `last` is inclusive, and the final row may be short: a count of 20 gives [0..15]
                // and [16..19].
                const int last = std::min(first + kRow, int{spec.count}) - 1;
                Row row{std::string(spec.name) + "[" + std::to_string(first) + ".." + std::to_string(last) + "]",
                        hex(block.addressOf({index, static_cast<std::uint16_t>(first)}), 8), "", {}};
                for (int e = first; e <= last; ++e) {
                    char byte[4];
                    std::snprintf(byte, sizeof byte, "%02X", block.peek({index, static_cast<std::uint16_t>(e)}) & 0xFFU);
                    row.value += (e > first ? " " : "") + std::string(byte);
                }
                rows.push_back(std::move(row));
            }
            continue;
        }
        for (std::uint16_t e = 0; e < spec.count; ++e) {
            const model::RegisterRef ref{index, e};
            // One peek serves both the value column and the fields, so the two agree.
            const std::uint32_t value = block.peek(ref);
            rows.push_back({block.registerName(ref), hex(block.addressOf(ref), 8), hex(value, spec.width * 2),
                            fields(spec, value)});
        }
    }
    std::size_t labelWidth = 0, valueWidth = 0;
    for (const Row& row : rows) {
        labelWidth = std::max(labelWidth, row.label.size());
        // Rows without fields are left out of the width, because nothing follows their value. A
        // full byte row is 47 characters long and would otherwise push the fields of the other
        // rows far to the right.
        if (!row.fields.empty()) valueWidth = std::max(valueWidth, row.value.size());
    }
    std::string out = std::string(block.name()) + " at " + hex(block.base(), 8) +
                      (block.clocked() ? " (clocked)" : " (clock gate closed: the core's accesses fault)") + "\n";
    for (Row& row : rows) {
        row.label.resize(labelWidth, ' ');
        if (row.fields.empty()) {
            out += "  " + row.label + "  " + row.address + "  " + row.value + "\n";
            continue;
        }
        row.value.resize(valueWidth, ' ');
        out += wrapped("  " + row.label + "  " + row.address + "  " + row.value + "  ", row.fields);
    }
    return out;
}

std::string listBlocks(const model::Device& device) {
    std::string out;
    for (const model::RegisterBlock* block : device.blocks()) {
        std::string name(block->name());
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        // The range is printed with its last address included, hence the 1 taken off: a size of
        // 0x1000 ends at base + 0xFFF.
        out += "  " + name + hex(block->base(), 8) + "-" + hex(block->base() + block->size() - 1U, 8) + "\n";
    }
    return out;
}

}  // namespace tdr71x::report
