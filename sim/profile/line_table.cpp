#include "line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "firmware_image.h"
#include "files.h"

namespace tdr71x::profile {

namespace {

struct Row {
    std::uint32_t address;
    std::uint32_t file, line;  // file: into the names collected
    bool endSequence;
};

// The project's own files are relative to the repository (the build maps its
// prefix away) and stay so. A path that climbs out of its unit's directory
// (the toolchain's libraries: "../../newlib/libc/string/memset.c") is made
// whole from that directory: left relative, it would climb out of wherever a
// tool such as genhtml resolves it and write there.
std::string normalised(std::string path, const char* compDir) {
    if (path.rfind("../", 0) == 0 && compDir && compDir[0] == '/')
        return (std::filesystem::path(compDir) / path).lexically_normal().string();
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    for (std::size_t at; (at = path.find("/./")) != std::string::npos;) path.erase(at, 2);
    return path;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> dataRanges(Elf* elf) {
    std::vector<std::pair<std::uint32_t, bool>> marks;  // address, data
    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header) || header.sh_type != SHT_SYMTAB || header.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        for (std::size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const char* n = elf_strptr(elf, header.sh_link, sym.st_name);
            if (!n || n[0] != '$' || (n[1] != 'd' && n[1] != 't') || (n[2] != '\0' && n[2] != '.')) continue;
            marks.emplace_back(static_cast<std::uint32_t>(sym.st_value & ~1ULL), n[1] == 'd');
        }
    }
    std::sort(marks.begin(), marks.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (!marks[i].second) continue;
        std::size_t j = i + 1;
        while (j < marks.size() && marks[j].second) ++j;
        const std::uint32_t end = j < marks.size() ? marks[j].first : 0xFFFFFFFFU;
        if (out.empty() || out.back().second < marks[i].first) out.emplace_back(marks[i].first, end);
        else out.back().second = std::max(out.back().second, end);
        i = j - 1;
    }
    return out;
}

}  // namespace

LineTable LineTable::read(std::span<const std::uint8_t> bytes, std::string_view name) {
    LineTable table;
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf is unusable");
    // libelf reads the bytes in place and does not write them.
    std::unique_ptr<Elf, decltype(&elf_end)> elf(
        elf_memory(reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())), bytes.size()), &elf_end);
    if (!elf) throw std::runtime_error(std::string(name) + ": not an ELF file");
    table.data_ = dataRanges(elf.get());
    std::unique_ptr<Dwarf, decltype(&dwarf_end)> dwarf(dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr), &dwarf_end);
    if (!dwarf) return table;  // no debugging information

    std::map<std::string, std::uint32_t> fileIndex;
    std::unordered_map<const char*, std::uint32_t> bySource;
    std::vector<std::string> names;
    std::vector<Row> rows;
    Dwarf_CU* cu = nullptr;
    Dwarf_Die cuDie;
    Dwarf_Half version = 0;
    std::uint8_t unitType = 0;
    while (dwarf_get_units(dwarf.get(), cu, &cu, &version, &unitType, &cuDie, nullptr) == 0) {
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&cuDie, &lines, &count) != 0) continue;
        Dwarf_Attribute compDirAttribute;
        const char* compDir = dwarf_formstring(dwarf_attr(&cuDie, DW_AT_comp_dir, &compDirAttribute));
        for (std::size_t i = 0; i < count; ++i) {
            Dwarf_Line* l = dwarf_onesrcline(lines, i);
            Dwarf_Addr address = 0;
            int line = 0;
            bool end = false;
            if (!l || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0 ||
                dwarf_lineendsequence(l, &end) != 0)
                throw std::runtime_error(std::string(name) + ": a malformed DWARF line table: " + dwarf_errmsg(-1));
            // A unit's rows name its files by the same few pointers.
            const char* source = dwarf_linesrc(l, nullptr, nullptr);
            auto known = bySource.find(source);
            if (known == bySource.end()) {
                const std::string file = normalised(source ? source : "??", compDir);
                const auto [it, added] = fileIndex.try_emplace(file, static_cast<std::uint32_t>(names.size()));
                if (added) names.push_back(file);
                known = bySource.emplace(source, it->second).first;
            }
            rows.push_back(Row{static_cast<std::uint32_t>(address & ~1ULL), known->second,
                               static_cast<std::uint32_t>(std::max(line, 0)), end});
        }
    }

    // Files and lines in order, so that every output lists them the same way.
    std::vector<std::uint32_t> order(names.size());
    {
        std::vector<std::uint32_t> byName(names.size());
        for (std::uint32_t i = 0; i < byName.size(); ++i) byName[i] = i;
        std::sort(byName.begin(), byName.end(), [&](auto a, auto b) { return names[a] < names[b]; });
        for (std::uint32_t i = 0; i < byName.size(); ++i) order[byName[i]] = i;
        table.files_.resize(names.size());
        for (std::uint32_t i = 0; i < names.size(); ++i) table.files_[order[i]] = names[i];
    }
    for (const Row& r : rows)
        if (!r.endSequence && r.line != 0) table.lines_.push_back(SourceLine{order[r.file], r.line});
    std::sort(table.lines_.begin(), table.lines_.end());
    table.lines_.erase(std::unique(table.lines_.begin(), table.lines_.end()), table.lines_.end());
    const auto lineIndex = [&](const Row& r) {
        const SourceLine key{order[r.file], r.line};
        return static_cast<std::uint32_t>(std::lower_bound(table.lines_.begin(), table.lines_.end(), key) -
                                          table.lines_.begin());
    };

    for (const Row& r : rows)
        if (!r.endSequence && r.line != 0) table.anchors_.emplace_back(r.address, lineIndex(r));
    std::sort(table.anchors_.begin(), table.anchors_.end());
    table.anchors_.erase(std::unique(table.anchors_.begin(), table.anchors_.end()), table.anchors_.end());

    // Each row covers its address up to the next row of its sequence; of
    // rows at one address, the last describes the instruction.
    std::vector<Range> ranges;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const Row& r = rows[i];
        if (r.endSequence || r.line == 0) continue;
        const Row& n = rows[i + 1];
        if (n.address <= r.address) continue;
        ranges.push_back(Range{r.address, n.address, lineIndex(r)});
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    // Sequences of different units do not overlap in a linked image; where
    // they would, the one that starts first keeps its addresses.
    for (const Range& r : ranges) {
        if (!table.ranges_.empty() && r.start < table.ranges_.back().end) {
            if (r.end <= table.ranges_.back().end) continue;
            table.ranges_.push_back(Range{table.ranges_.back().end, r.end, r.line});
            continue;
        }
        table.ranges_.push_back(r);
    }
    return table;
}

LineTable LineTable::load(const std::string& path) {
    const std::vector<std::uint8_t> bytes = files::readRegularFile(path, emu::kMaxImageBytes);
    return read(bytes, path);
}

std::optional<std::uint32_t> LineTable::lineAt(std::uint32_t address) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](std::uint32_t a, const Range& r) { return a < r.start; });
    if (it == ranges_.begin()) return std::nullopt;
    --it;
    if (address >= it->end) return std::nullopt;
    return it->line;
}

}  // namespace tdr71x::profile
