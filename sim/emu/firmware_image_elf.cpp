// The ELF form of the flash image, read with libelf: its loadable segments
// at their load addresses, its entry point and its symbol table.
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

#include "firmware_image.h"
#include "firmware_image_reading.h"

namespace tdr71x::emu {

namespace {

using namespace image_reading;

// Lets the handle end the libelf descriptor on every way out, including a refusal thrown halfway
// through reading.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// A C++ name as the source spells it, without its parameters
// ("DbgConsole_SendDataReliable"); any other name as it is.
std::string readableName(const std::string& name) {
    // Mangled C++ names begin with _Z under the Itanium C++ ABI; C and assembly names pass through
    // unchanged.
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    // __cxa_demangle returns memory from malloc, so it has to go back through free.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled) return name;
    std::string text = demangled.get();
    // The parameter list is the parenthesis that closes last, and the one that opens it.
    std::size_t close = text.rfind(')');
    // A demangled variable, such as ns::table, has no parameter list to cut.
    if (close == std::string::npos) return text;
    // Counting backwards skips nested parentheses: in "f(void (*)(int))" the depth returns to 0
    // only at the one after f, which leaves "f". Whatever follows the list, such as " const", goes
    // with it. A match at position 0, as in "(anonymous namespace)::count", keeps the whole text.
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') ++depth;
        if (text[i] == '(' && --depth == 0) return i > 0 ? text.substr(0, i) : text;
    }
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
    // elf_errno also clears the error it returns, so the number is kept and passed to elf_errmsg.
    const int error = elf_errno();
    if (error == 0) return "";
    const char* text = elf_errmsg(error);
    return text ? std::string(": ") + text : std::string();
}

// Past the end of a file of `size` bytes?
bool beyond(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    // Subtracting instead of adding avoids a wrap with huge values from a damaged file. For a size
    // of 100, offset 90 with length 10 fits and length 11 does not.
    return offset > size || length > size - offset;
}

// Reads one ELF file in steps: checkIdentity on the raw bytes, open for the libelf handle, header,
// then segments and symbols. Each step refuses by throwing, so a later one can build on what was
// checked before. The handle works on copy_, so the parser must outlive it.
class Parser {
public:
    Parser(std::span<const std::uint8_t> bytes, std::string_view name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void refuse(const std::string& what) const { image_reading::refuse(name_, what); }

    // What the first bytes tell, whatever the file's size: an ELF file, for Arm
    // (a host's program, say, is named as such, not refused for its size).
    void checkKind() const {
        if (bytes_.size() < SELFMAG || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0)
            refuse("not an ELF file (an Intel HEX file is named .hex, a raw binary .bin)");
        // e_machine is at the same place in 32- and 64-bit headers; a big-endian file is refused below.
        constexpr std::size_t kMachineAt = offsetof(Elf32_Ehdr, e_machine);
        // A start too short to hold the field passes here; checkIdentity refuses it as truncated.
        if (bytes_.size() >= kMachineAt + 2 && bytes_[EI_DATA] == ELFDATA2LSB) {
            // Low byte first: 0x28 0x00 gives 40, which is EM_ARM.
            const unsigned machine = bytes_[kMachineAt] | (unsigned{bytes_[kMachineAt + 1]} << 8);
            if (machine != EM_ARM) refuse("an ELF file for " + machineName(machine) + ", not for Arm");
        }
    }

    void checkIdentity() const {
        checkKind();
        // Comes before the identification bytes are indexed below, which a shorter file might not
        // have.
        if (bytes_.size() < sizeof(Elf32_Ehdr))
            refuse("truncated: " + std::to_string(bytes_.size()) + " bytes, shorter than the " +
                   std::to_string(sizeof(Elf32_Ehdr)) + "-byte header of a 32-bit ELF file");
        switch (bytes_[EI_CLASS]) {
            case ELFCLASS32: break;
            // No break is needed after refuse, which does not return.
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
        // libelf requires this call before any other use of it.
        if (elf_version(EV_CURRENT) == EV_NONE) refuse(std::string("libelf refuses to work: ") + elf_errmsg(-1));
        // elf_memory works on the buffer in place, so the copy is a member rather than a local: it
        // has to last as long as the handle.
        copy_.assign(bytes_.begin(), bytes_.end());  // libelf wants a mutable image
        ElfHandle elf{elf_memory(copy_.data(), copy_.size())};
        if (!elf || elf_kind(elf.get()) != ELF_K_ELF) refuse("not an ELF file" + libelfSays());
        return elf;
    }

    GElf_Ehdr header(Elf* elf) const {
        GElf_Ehdr eh;
        if (!gelf_getehdr(elf, &eh)) refuse("damaged ELF header" + libelfSays());
        if (eh.e_machine != EM_ARM) refuse("an ELF file for " + machineName(eh.e_machine) + ", not for Arm");
        // Only an executable has its final addresses; the other types would still need linking or
        // relocation.
        if (eh.e_type != ET_EXEC) refuse(typeName(eh.e_type) + ", not an executable image");
        // The product is formed in 64 bits, as two 16-bit header fields multiplied can exceed an
        // int.
        if (eh.e_phnum != 0 && beyond(eh.e_phoff, std::uint64_t{eh.e_phnum} * eh.e_phentsize, bytes_.size()))
            refuse("truncated: the program header table lies past the end of the file");
        // An offset of 0 means there is no section header table; such a file still loads, without
        // symbols.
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
            // Checks the place the segment occupies at run time, with its full memory size,
            // zero-filled part included.
            if (!inMemory(ph.p_vaddr, ph.p_memsz))
                refuse(which + " at " + range(ph.p_vaddr, ph.p_memsz) + " lies outside " + memoryText());
            // Nothing in the file to load, as with a segment of zero-initialised data alone; its
            // run-time place has been checked all the same.
            if (ph.p_filesz == 0) continue;
            // The load address can differ from the run-time one: initialised data may run in RAM
            // while its bytes sit in flash. The image takes the bytes at the load address.
            if (!inMemory(ph.p_paddr, ph.p_filesz))
                refuse(which + " loads at " + range(ph.p_paddr, ph.p_filesz) + ", outside " + memoryText());
            // Has to precede the iterators below, which would otherwise run past the end of
            // bytes_.
            if (beyond(ph.p_offset, ph.p_filesz, bytes_.size()))
                refuse("truncated: " + which + " extends past the end of the file");
            const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(ph.p_offset);
            result.push_back(Segment{static_cast<std::uint32_t>(ph.p_paddr),
                                     {first, first + static_cast<std::ptrdiff_t>(ph.p_filesz)}});
        }
        return result;
    }

    std::vector<Symbol> symbols(Elf* elf) const {
        std::vector<Symbol> result;
        Elf_Scn* scn = nullptr;
        while ((scn = elf_nextscn(elf, scn)) != nullptr) {
            GElf_Shdr sh;
            if (!gelf_getshdr(scn, &sh)) refuse("damaged section header" + libelfSays());
            // A stripped file has no such section, which gives an empty list and not a refusal.
            if (sh.sh_type != SHT_SYMTAB) continue;
            if (beyond(sh.sh_offset, sh.sh_size, bytes_.size()))
                refuse("truncated: the symbol table extends past the end of the file");
            Elf_Data* data = elf_getdata(scn, nullptr);
            if (!data) refuse("damaged symbol table" + libelfSays());
            // An entry size of 0 in a damaged header would otherwise divide by zero; the table
            // then counts as empty.
            const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
            // Entry 0 of an ELF symbol table is reserved and names nothing.
            for (std::size_t k = 1; k < count; ++k) {
                GElf_Sym s;
                if (!gelf_getsym(data, static_cast<int>(k), &s)) refuse("damaged symbol table entry " + std::to_string(k));
                const unsigned type = GELF_ST_TYPE(s.st_info);
                // Untyped symbols, such as assembly labels, are kept so that they can be found by
                // name; undefined ones have no address here.
                if ((type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) || s.st_shndx == SHN_UNDEF) continue;
                // For a symbol table, sh_link is the index of the section with its strings.
                const char* name = elf_strptr(elf, sh.sh_link, s.st_name);
                if (!name || !*name || name[0] == '$') continue;  // unnamed, or an Arm mapping symbol
                const bool function = type == STT_FUNC;
                const auto value = static_cast<std::uint32_t>(s.st_value);
                // Bit 0 of a function's value marks Thumb code: 0x4A3 becomes 0x4A2. An object's
                // address may really be odd and stays whole. Weak symbols count as global, since
                // only STB_LOCAL is excluded.
                result.push_back(Symbol{name, function ? (value & ~1U) : value, static_cast<std::uint32_t>(s.st_size),
                                        function, GELF_ST_BIND(s.st_info) != STB_LOCAL, readableName(name)});
            }
        }
        return result;
    }

private:
    // A view of the caller's bytes, which must stay in place while the parser is used.
    std::span<const std::uint8_t> bytes_;
    std::string name_;
    std::vector<char> copy_;
};

}  // namespace

// `start` may be just the beginning of the file, as load passes it, so no check that needs the
// rest belongs here.
void FirmwareImage::checkElfKind(std::span<const std::uint8_t> start, const std::string& name) {
    Parser(start, name).checkKind();
}

// The parser is declared before the handle, so the handle is destroyed first, while the buffer it
// reads still exists.
FirmwareImage::Contents FirmwareImage::readElf(std::span<const std::uint8_t> bytes, const std::string& name) {
    Parser parser(bytes, name);
    parser.checkIdentity();
    const ElfHandle elf = parser.open();
    const GElf_Ehdr eh = parser.header(elf.get());
    return Contents{parser.segments(elf.get()), static_cast<std::uint32_t>(eh.e_entry), parser.symbols(elf.get())};
}

}  // namespace tdr71x::emu
