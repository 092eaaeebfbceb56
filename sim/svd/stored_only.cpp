/*
 * Writes the Markdown list of fields that are declared as stored only and puts it between the
 * document's two markers. Blocks are grouped by shared declarations, then a group's fields are
 * gathered by reason. Groups, reasons and fields keep the order in which they are first met, so
 * the same device gives the same text.
 */
#include "stored_only.h"

#include <stdexcept>
#include <vector>

namespace tdr71x::svd {

namespace {

using model::Field;
using model::Modelling;
using model::RegisterBlock;
using model::RegisterSpec;

// The fields of one reason, register by register: "BAUD MATCFG, MAEN2; CTRL MA2IE".
struct Reason {
    std::string_view why;
    std::string fields;
    std::string_view lastRegister;
};

std::string blockEntry(std::span<const RegisterSpec> registers) {
    std::vector<Reason> reasons;
    for (const RegisterSpec& r : registers)
        for (const Field& f : r.fields) {
            if (f.modelling != Modelling::StoredOnly) continue;
            auto it = reasons.begin();
            while (it != reasons.end() && it->why != f.why) ++it;
            if (it == reasons.end()) it = reasons.insert(reasons.end(), Reason{f.why, "", ""});
            // lastRegister tells whether the entry's tail still belongs to this register: MATCFG
            // gives BAUD MATCFG, MAEN2 adds a comma and its name, and MA2IE of CTRL adds a
            // semicolon, CTRL and its name.
            if (it->lastRegister == r.name) {
                it->fields += ", ";
            } else {
                if (!it->fields.empty()) it->fields += "; ";
                it->fields += std::string(r.name) + " ";
                it->lastRegister = r.name;
            }
            it->fields += f.name;
        }
    std::string out;
    for (const Reason& reason : reasons) out += "  - " + reason.fields + ": " + std::string(reason.why) + "\n";
    return out;
}

}  // namespace

std::string storedOnlyList(const model::Device& device) {
    // Blocks declared by the same fields (the instances of one kind) share an entry.
    std::vector<std::pair<std::span<const RegisterSpec>, std::string>> blocks;
    // Compares where the first register's fields are stored, not what they say: equal fields
    // declared twice make two groups.
    const auto sameKind = [](std::span<const RegisterSpec> a, std::span<const RegisterSpec> b) {
        return a.size() == b.size() && a.front().fields.data() == b.front().fields.data();
    };
    for (const RegisterBlock* block : device.blocks()) {
        const auto registers = block->registers();
        auto it = blocks.begin();
        while (it != blocks.end() && !sameKind(it->first, registers)) ++it;
        if (it == blocks.end())
            blocks.emplace_back(registers, std::string(block->name()));
        else
            it->second += ", " + std::string(block->name());
    }
    std::string out;
    for (const auto& [registers, names] : blocks) {
        const std::string entry = blockEntry(registers);
        // A group without stored-only fields is left out, names and all.
        if (!entry.empty()) out += "- **" + names + "**\n" + entry;
    }
    return out;
}

std::string withStoredOnlyList(std::string_view document, const model::Device& device) {
    const std::size_t begin = document.find(kStoredOnlyBegin);
    const std::size_t end = document.find(kStoredOnlyEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        throw std::invalid_argument("no generated list of stored-only fields: the document needs the line \"" +
                                    std::string(kStoredOnlyBegin) + "\" and, after it, \"" +
                                    std::string(kStoredOnlyEnd) + "\"");
    // Both markers stay in the result and what lay between them is replaced, so the update can be
    // run again and gives the same document for the same device.
    const std::size_t from = begin + kStoredOnlyBegin.size();
    return std::string(document.substr(0, from)) + "\n" + storedOnlyList(device) + std::string(document.substr(end));
}

}  // namespace tdr71x::svd
