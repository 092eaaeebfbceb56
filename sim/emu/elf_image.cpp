#include "elf_image.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files.h"
#include "memory_map.h"

namespace tdr71x::emu {

namespace {

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// The end shown is inclusive: 0x1000 with length 0x100 gives 0x00001000-0x000010FF. The length
// must not be 0, or the end would come out below the start.
std::string range(std::uint64_t first, std::uint64_t length) {
    return hex(first) + "-" + hex(first + length - 1U);
}

// A C++ name as the source spells it, without its parameters
// ("DbgConsole_SendDataReliable"); any other name as it is.
std::string readableName(const std::string& name) {
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with free, not
    // delete.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled) return name;
    std::string text = demangled.get();
    // The parameter list is the parenthesis that closes last, and the one that opens it.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return text;
    int depth = 0;
    // Scans backwards from the last closing parenthesis, so nested ones balance out: "f(void
    // (*)(int))" is cut to "f". Whatever follows the list, such as a const, goes with it. A name
    // that starts with the matching parenthesis is kept whole.
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') ++depth;
        if (text[i] == '(' && --depth == 0) return i > 0 ? text.substr(0, i) : text;
    }
    return text;
}

const std::string& memoryText() {
    static const std::string text = "flash " + range(kFlash.base, kFlash.size) + " and RAM " + range(kRam.base, kRam.size);
    return text;
}

std::string machineName(unsigned machine) {
    switch (machine) {
        case EM_386: return "x86";
        case EM_X86_64: return "x86-64";
        case EM_AARCH64: return "AArch64";
        case EM_RISCV: return "RISC-V";
        case EM_MIPS: return "MIPS";
        case EM_PPC: return "PowerPC";
        case EM_PPC64: return "PowerPC 64";
        default: return "machine " + std::to_string(machine);
    }
}

std::string typeName(unsigned type) {
    switch (type) {
        case ET_NONE: return "an ELF file of no type";
        case ET_REL: return "a relocatable object";
        case ET_DYN: return "a shared object";
        case ET_CORE: return "a core dump";
        default: return "an ELF file of type " + std::to_string(type);
    }
}

// ": what libelf says", or nothing when it has nothing to say.
std::string libelfSays() {
    // Reading the error number also clears it in libelf, so it is fetched once and kept for the
    // message.
    const int error = elf_errno();
    if (error == 0) return "";
    const char* text = elf_errmsg(error);
    return text ? std::string(": ") + text : std::string();
}

bool inMemory(std::uint64_t address, std::uint64_t length) {
    return kFlash.contains(address, length) || kRam.contains(address, length);
}

// Past the end of a file of `size` bytes?
bool beyond(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    // Subtracts instead of adding offset and length, which could wrap in 64 bits; the first test
    // keeps the subtraction from going below zero. With size 100, offset 90 and length 20, 20 is
    // more than the 10 left.
    return offset > size || length > size - offset;
}

class Parser {
public:
    Parser(std::span<const std::uint8_t> bytes, std::string_view name) : bytes_(bytes), name_(name) {}

    // Never returns, which is why the switch cases that call it need no break.
    [[noreturn]] void refuse(const std::string& what) const { throw ImageError(name_ + ": " + what); }

    // What the first bytes tell, whatever the file's size: an ELF file, for Arm
    // (a host's program, say, is named as such, not refused for its size).
    void checkKind() const {
        if (bytes_.size() < SELFMAG || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) refuse("not an ELF file");
        // e_machine is at the same place in 32- and 64-bit headers; a big-endian file is refused below.
        constexpr std::size_t kMachineAt = offsetof(Elf32_Ehdr, e_machine);
        if (bytes_.size() >= kMachineAt + 2 && bytes_[EI_DATA] == ELFDATA2LSB) {
            const unsigned machine = bytes_[kMachineAt] | (unsigned{bytes_[kMachineAt + 1]} << 8);
            if (machine != EM_ARM) refuse("an ELF file for " + machineName(machine) + ", not for Arm");
        }
    }

    void checkIdentity() const {
        checkKind();
        if (bytes_.size() > kMaxImageBytes)
            refuse(files::byteSize(bytes_.size()) + ", more than the " + files::byteSize(kMaxImageBytes) +
                   " an image may have");
        if (bytes_.size() < sizeof(Elf32_Ehdr))
            refuse("truncated: " + std::to_string(bytes_.size()) + " bytes, shorter than the " +
                   std::to_string(sizeof(Elf32_Ehdr)) + "-byte header of a 32-bit ELF file");
        switch (bytes_[EI_CLASS]) {
            case ELFCLASS32: break;
            case ELFCLASS64: refuse("a 64-bit ELF file; the TDR71X needs a 32-bit Arm image");
            default: refuse("an ELF file of unknown class " + std::to_string(bytes_[EI_CLASS]));
        }
        switch (bytes_[EI_DATA]) {
            case ELFDATA2LSB: break;
            case ELFDATA2MSB: refuse("a big-endian ELF file; the TDR71X is little-endian");
            default: refuse("an ELF file of unknown byte order " + std::to_string(bytes_[EI_DATA]));
        }
        if (bytes_[EI_VERSION] != EV_CURRENT)
            refuse("an ELF file of unknown version " + std::to_string(bytes_[EI_VERSION]) +
                   " (identification byte 6); every ELF file is version 1");
    }

    ElfHandle open() {
        // libelf requires this version handshake before its other calls.
        if (elf_version(EV_CURRENT) == EV_NONE) refuse(std::string("libelf refuses to work: ") + elf_errmsg(-1));
        // The handle refers to this copy, so the parser must outlive it; parse declares the parser
        // first, and the handle is then destroyed first.
        copy_.assign(bytes_.begin(), bytes_.end());  // libelf wants a mutable image
        ElfHandle elf{elf_memory(copy_.data(), copy_.size())};
        if (!elf || elf_kind(elf.get()) != ELF_K_ELF) refuse("not an ELF file" + libelfSays());
        return elf;
    }

    GElf_Ehdr header(Elf* elf) const {
        GElf_Ehdr eh;
        // The gelf calls widen the 32-bit fields to 64 bits, so the range checks that follow can
        // add and multiply without wrapping.
        if (!gelf_getehdr(elf, &eh)) refuse("damaged ELF header" + libelfSays());
        if (eh.e_machine != EM_ARM) refuse("an ELF file for " + machineName(eh.e_machine) + ", not for Arm");
        if (eh.e_type != ET_EXEC) refuse(typeName(eh.e_type) + ", not an executable image");
        // With a count of 0 there is no table, and its offset is not looked at.
        if (eh.e_phnum != 0 && beyond(eh.e_phoff, std::uint64_t{eh.e_phnum} * eh.e_phentsize, bytes_.size()))
            refuse("truncated: the program header table lies past the end of the file");
        if (eh.e_shoff != 0 && beyond(eh.e_shoff, std::uint64_t{eh.e_shnum} * eh.e_shentsize, bytes_.size()))
            refuse("truncated: the section header table lies past the end of the file");
        return eh;
    }

    std::vector<Segment> segments(Elf* elf) const {
        std::size_t count = 0;
        if (elf_getphdrnum(elf, &count) != 0) refuse("damaged program header table" + libelfSays());
        std::vector<Segment> result;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Phdr ph;
            if (!gelf_getphdr(elf, static_cast<int>(i), &ph))
                refuse("damaged program header " + std::to_string(i) + libelfSays());
            if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
            const std::string which = "segment " + std::to_string(i);
            if (ph.p_filesz > ph.p_memsz) refuse(which + " is larger in the file than in memory");
            // The address the segment runs at must have room for its whole memory size, including
            // the part the file does not supply. The load address, checked further down, needs
            // room only for the file's bytes: initialised data may run in RAM and load from flash.
            if (!inMemory(ph.p_vaddr, ph.p_memsz))
                refuse(which + " at " + range(ph.p_vaddr, ph.p_memsz) + " lies outside " + memoryText());
            // Zero-initialised data alone has nothing to load, but its place in memory has been
            // checked by now.
            if (ph.p_filesz == 0) continue;
            if (!inMemory(ph.p_paddr, ph.p_filesz))
                refuse(which + " loads at " + range(ph.p_paddr, ph.p_filesz) + ", outside " + memoryText());
            if (beyond(ph.p_offset, ph.p_filesz, bytes_.size()))
                refuse("truncated: " + which + " extends past the end of the file");
            // The iterators stay within the file because the offset and size were checked just
            // above.
            const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(ph.p_offset);
            result.push_back(Segment{static_cast<std::uint32_t>(ph.p_paddr),
                                     {first, first + static_cast<std::ptrdiff_t>(ph.p_filesz)}});
        }
        if (result.empty()) refuse("nothing to load: no loadable segment with contents");
        // Once sorted, an overlap shows between neighbours, so one pass finds it. Segments may
        // touch: one at 0x100 with 0x20 bytes ends where one at 0x120 begins.
        std::sort(result.begin(), result.end(), [](const Segment& a, const Segment& b) { return a.address < b.address; });
        for (std::size_t i = 1; i < result.size(); ++i) {
            const Segment& before = result[i - 1];
            if (std::uint64_t{before.address} + before.bytes.size() > result[i].address)
                refuse("segments overlap at " + hex(result[i].address));
        }
        return result;
    }

    std::vector<Symbol> symbols(Elf* elf) const {
        std::vector<Symbol> result;
        Elf_Scn* scn = nullptr;
        // Starting from null, this visits the sections in turn. A stripped file has no symbol
        // table and gives an empty list, which is not an error.
        while ((scn = elf_nextscn(elf, scn)) != nullptr) {
            GElf_Shdr sh;
            if (!gelf_getshdr(scn, &sh)) refuse("damaged section header" + libelfSays());
            if (sh.sh_type != SHT_SYMTAB) continue;
            if (beyond(sh.sh_offset, sh.sh_size, bytes_.size()))
                refuse("truncated: the symbol table extends past the end of the file");
            Elf_Data* data = elf_getdata(scn, nullptr);
            if (!data) refuse("damaged symbol table" + libelfSays());
            // An entry size of 0 would divide by zero; it counts as an empty table.
            const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
            // Entry 0 of an ELF symbol table is reserved and names nothing.
            for (std::size_t k = 1; k < count; ++k) {
                GElf_Sym s;
                if (!gelf_getsym(data, static_cast<int>(k), &s)) refuse("damaged symbol table entry " + std::to_string(k));
                const unsigned type = GELF_ST_TYPE(s.st_info);
                // Symbols without a type are kept, since assembly labels often have none;
                // undefined ones have no address here.
                if ((type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) || s.st_shndx == SHN_UNDEF) continue;
                const char* name = elf_strptr(elf, sh.sh_link, s.st_name);
                if (!name || !*name || name[0] == '$') continue;  // unnamed, or an Arm mapping symbol
                const bool function = type == STT_FUNC;
                const auto value = static_cast<std::uint32_t>(s.st_value);
                // Bit 0 of a Thumb function's value marks the instruction set and is not part of
                // the address: 0x1235 becomes 0x1234. Data may lie at an odd address, so its value
                // stays as it is.
                result.push_back(Symbol{name, function ? (value & ~1U) : value, static_cast<std::uint32_t>(s.st_size),
                                        function, GELF_ST_BIND(s.st_info) != STB_LOCAL, readableName(name)});
            }
        }
        return result;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::string name_;
    std::vector<char> copy_;
};

}  // namespace

ElfImage ElfImage::load(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    try {
        Parser(files::readFileStart(path, sizeof(Elf32_Ehdr)), path.string()).checkKind();
        bytes = files::readRegularFile(path, kMaxImageBytes);
    } catch (const files::FileError& e) {
        throw ImageError(e.what());
    }
    return parse(bytes, path.string());
}

ElfImage ElfImage::parse(std::span<const std::uint8_t> bytes, std::string_view name) {
    Parser parser(bytes, name);
    parser.checkIdentity();
    const ElfHandle elf = parser.open();
    const GElf_Ehdr eh = parser.header(elf.get());

    ElfImage image;
    image.name_ = name;
    image.entry_ = static_cast<std::uint32_t>(eh.e_entry);
    image.segments_ = parser.segments(elf.get());

    // wordAt searches the segments, so they must be in place by now. Armv6-M takes the initial
    // stack pointer from word 0 and the reset handler from word 1.
    const auto sp = image.wordAt(0);
    const auto reset = image.wordAt(4);
    if (!sp || !reset) parser.refuse("no vector table at flash address 0");
    // The core ignores the two low bits of the stack pointer: the stack grows down from below it.
    if (!kRam.contains(alignedStackPointer(*sp) - 1U))
        parser.refuse("initial stack pointer " + hex(*sp) + " (vector table word 0) is not in RAM " +
                      range(kRam.base, kRam.size));
    // Armv6-M executes only Thumb code, so a vector with bit 0 clear could not start.
    if ((*reset & 1U) == 0) parser.refuse("reset vector " + hex(*reset) + " (vector table word 1) has the Thumb bit clear");
    if (!kFlash.contains(*reset & ~1U)) parser.refuse("reset vector " + hex(*reset) + " (vector table word 1) is not in flash");
    image.initialSp_ = alignedStackPointer(*sp);
    // Kept with its Thumb bit; only the flash check above masks it.
    image.resetVector_ = *reset;

    image.symbols_ = parser.symbols(elf.get());
    // For equal names a global symbol sorts before a local one, so a search by name finds the
    // global first.
    std::stable_sort(image.symbols_.begin(), image.symbols_.end(), [](const Symbol& a, const Symbol& b) {
        return a.name != b.name ? a.name < b.name : (a.global && !b.global);
    });
    // These are indices into the sorted list, so it must not be reordered afterwards. Labels that
    // are neither functions nor have a size are left out, and can be found by name only.
    for (std::size_t i = 0; i < image.symbols_.size(); ++i)
        if (image.symbols_[i].function || image.symbols_[i].size != 0) image.byAddress_.push_back(i);
    std::stable_sort(image.byAddress_.begin(), image.byAddress_.end(), [&](std::size_t a, std::size_t b) {
        return image.symbols_[a].address < image.symbols_[b].address;
    });
    return image;
}

// The word must lie whole within one segment; one split across two gives none. The sums are 64-bit
// so that an address near the top of memory cannot wrap. Bytes 78 56 34 12 read as 0x12345678.
std::optional<std::uint32_t> ElfImage::wordAt(std::uint32_t address) const {
    for (const Segment& s : segments_) {
        if (address < s.address || std::uint64_t{address} + 4U > std::uint64_t{s.address} + s.bytes.size()) continue;
        const std::uint8_t* p = s.bytes.data() + (address - s.address);
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    return std::nullopt;
}

// The pointer refers into the image's own list, so it lasts no longer than that list. Null if no
// symbol has the name.
const Symbol* ElfImage::symbol(std::string_view name) const {
    const auto it = std::lower_bound(symbols_.begin(), symbols_.end(), name,
                                     [](const Symbol& s, std::string_view n) { return s.name < n; });
    return it != symbols_.end() && it->name == name ? &*it : nullptr;
}

template <typename Wanted>
const Symbol* ElfImage::containing(std::uint32_t address, Wanted wanted) const {
    // Finds the first symbol that starts above the address; the one before it is the nearest at or
    // below.
    auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), address,
                               [&](std::uint32_t a, std::size_t i) { return a < symbols_[i].address; });
    // Walk back over the few symbols that start at or below the address. A
    // function without a size (hand-written assembly) reaches to the next symbol.
    bool nearest = true;
    // The limit of 8 also counts symbols that `wanted` turns down.
    for (int steps = 0; it != byAddress_.begin() && steps < 8; ++steps) {
        const Symbol& s = symbols_[*--it];
        if (!wanted(s)) continue;
        // The walk only meets symbols at or below the address, so the difference cannot wrap. A
        // symbol at 0x100 of size 0x20 holds 0x11F but not 0x120.
        if (address - s.address < s.size || address == s.address) return &s;
        // Only the nearest wanted symbol may reach on without a size. With a sizeless function at
        // 0x100 and a 0x10-byte one at 0x140, address 0x160 belongs to neither.
        if (nearest && s.size == 0 && s.function) return &s;
        nearest = false;
    }
    return nullptr;
}

const Symbol* ElfImage::symbolAt(std::uint32_t address) const {
    return containing(address, [](const Symbol&) { return true; });
}

// Data symbols are skipped before the nearest one is settled, so they do not cut short a function
// without a size.
const Symbol* ElfImage::functionAt(std::uint32_t address) const {
    return containing(address, [](const Symbol& s) { return s.function; });
}

namespace {

std::string offsetInto(const Symbol& s, std::uint32_t address) {
    std::string text = s.readable;
    if (address != s.address) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%x", address - s.address);
        text += offset;
    }
    return text;
}

}  // namespace

// Empty when no function holds the address.
std::string ElfImage::functionOffset(std::uint32_t address) const {
    const Symbol* s = functionAt(address);
    return s ? offsetInto(*s, address) : std::string();
}

// Gives, for example, "0x00000104 (main+0x4)", or the bare address when no symbol holds it.
std::string ElfImage::describe(std::uint32_t address) const {
    std::string text = hex(address);
    if (const Symbol* s = symbolAt(address)) text += " (" + offsetInto(*s, address) + ")";
    return text;
}

}  // namespace tdr71x::emu
