// The ELF image loader: what it takes from a good image, and a one-line
// refusal, never a crash, for everything else.
#include "elf_image.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "programs.h"

namespace tdr71x::emu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Loads good images and checks what can be asked of them, then damages copies of a good image and
// checks how they are refused. Addresses are looked up in two ways: contents by load address in
// flash, symbols by run-time address, which for initialised data is in RAM. The refusal tests edit
// the bytes through a small helper and pass them to the parser, which must either succeed or throw
// an ImageError of one line beginning with the file name. The last test does this for a great many
// damaged images and accepts no other outcome.
TEST(ElfImage, TakesSegmentsAtTheirLoadAddressesTheVectorTableAndTheSymbols) {
    const ElfImage image = ElfImage::load(test::programPath("reset"));
    const Symbol* reset = image.symbol("reset_handler");
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->function);
    EXPECT_TRUE(reset->global);
    EXPECT_EQ(image.initialStackPointer(), 0x20006000U);
    // The symbol's address has the Thumb bit removed, while the vector table and the entry point
    // keep it, so the bit is added before comparing.
    EXPECT_EQ(image.resetVector(), reset->address | 1U);
    EXPECT_EQ(image.entry(), reset->address | 1U);

    // The initial value of `.data` lives in flash, at its load address; its
    // symbol keeps the run-time address in RAM.
    const Symbol* data = image.symbol("initial_value");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->address, 0x1FFFE000U);
    // Segment 0 holds the vector table and the code, segment 1 the initial data. Stops the test on
    // another count, because segment 1 is used next.
    ASSERT_EQ(image.segments().size(), 2U);
    const Segment& loaded = image.segments()[1];
    // 0x40000 is the first address past flash.
    EXPECT_LT(loaded.address, 0x40000U);
    EXPECT_EQ(image.wordAt(loaded.address), 0x12345678U);
    // Contents are known only at the load address: the RAM copy does not exist until the start-up
    // code has run.
    EXPECT_FALSE(image.wordAt(0x1FFFE000U).has_value());

    // An address inside a function finds its symbol, not just the first one.
    EXPECT_EQ(image.symbolAt(reset->address + 2), reset);
    char expected[48];
    std::snprintf(expected, sizeof expected, "0x%08X (reset_handler+0x2)", reset->address + 2);
    EXPECT_EQ(image.describe(reset->address + 2), expected);
    EXPECT_EQ(image.symbolAt(0x30000000U), nullptr);
    EXPECT_EQ(image.symbol("no_such_symbol"), nullptr);
}

// Code addresses name the function they are in, as its source spells it: a
// C++ name demangled, without its parameters; data and gaps name none.
TEST(ElfImage, CodeAddressesNameTheirFunction) {
    const ElfImage image = ElfImage::load(TDR71X_IMAGE);
    // Symbols are looked up by the name in the symbol table, here the mangled one: 27 is the
    // length of the name and Phj encodes its two parameters. Only the printed form is demangled.
    const Symbol* send = image.symbol("_Z27DbgConsole_SendDataReliablePhj");
    const Symbol* main = image.symbol("main");
    ASSERT_NE(send, nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(image.functionAt(send->address + 0x44), send);
    EXPECT_EQ(image.functionOffset(send->address + 0x44), "DbgConsole_SendDataReliable+0x44");
    // At the very start of a function the offset is left out rather than shown as +0x0.
    EXPECT_EQ(image.functionOffset(main->address), "main");
    // The last halfword still belongs to the function. The expected offset is formatted from the
    // symbol's size, so the test holds when the function grows or shrinks.
    EXPECT_EQ(image.functionOffset(main->address + main->size - 2), "main+0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%x", main->size - 2);
        return std::string(text);
    }());
    char described[64];
    std::snprintf(described, sizeof described, "0x%08X (DbgConsole_SendDataReliable+0x4)", send->address + 4);
    EXPECT_EQ(image.describe(send->address + 4), described) << "faults name it the same way";

    // An object is no function, and RAM holds none.
    for (const Symbol& s : image.symbols()) {
        // Symbols without a size cover no addresses, so nothing is expected of them here.
        if (s.function || s.size == 0) continue;
        // The two lookups differ on data: functionAt ignores objects, while symbolAt finds them.
        EXPECT_EQ(image.functionAt(s.address), nullptr) << s.name;
        EXPECT_NE(image.symbolAt(s.address), nullptr) << s.name;
    }
    EXPECT_EQ(image.functionOffset(0x20000000U), "");
}

// The broken images are made from a good one.
struct Elf {
    // Each Elf starts with its own copy of the good image, so damage done in one case does not
    // reach the next.
    Bytes bytes = test::programBytes("reset");

    // Copied out with memcpy because the bytes need not be aligned for the struct. The result is a
    // copy: a change takes effect only through setHeader. The image must still be at least as long
    // as the header.
    Elf32_Ehdr header() const {
        Elf32_Ehdr h;
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
    void setHeader(const Elf32_Ehdr& h) { std::memcpy(bytes.data(), &h, sizeof h); }
    // Finds the table through the header's e_phoff, so the header has to be intact, and the index
    // is not checked against the number of segments.
    Elf32_Phdr segment(unsigned i) const {
        Elf32_Phdr p;
        std::memcpy(&p, bytes.data() + header().e_phoff + i * sizeof p, sizeof p);
        return p;
    }
    void setSegment(unsigned i, const Elf32_Phdr& p) {
        std::memcpy(bytes.data() + header().e_phoff + i * sizeof p, &p, sizeof p);
    }
    // Adds the flash address straight to the file offset of segment 0, which works because that
    // segment starts at flash address 0. Word 0 is the initial stack pointer and the word at 4 the
    // reset vector.
    void setFlashWord(std::uint32_t address, std::uint32_t value) {
        std::memcpy(bytes.data() + segment(0).p_offset + address, &value, sizeof value);
    }
};

// Each case makes a single kind of damage and expects the message to name it, so a check that
// fires too early with some other reason fails as well.
TEST(ElfImage, RefusesBrokenImagesWithOneLineNamingTheFileAndTheFault) {
    const struct {
        const char* what;
        std::function<void(Elf&)> breakIt;
        // A part of the message; the loop looks for it anywhere after the file name.
        const char* expected;
    } cases[] = {
        {"empty", [](Elf& e) { e.bytes.clear(); }, "not an ELF file"},
        {"text", [](Elf& e) { e.bytes = Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, "not an ELF file"},
        {"64-bit", [](Elf& e) { e.bytes[EI_CLASS] = ELFCLASS64; }, "64-bit"},
        {"big-endian", [](Elf& e) { e.bytes[EI_DATA] = ELFDATA2MSB; }, "big-endian"},
        {"x86-64",
         [](Elf& e) {
             auto h = e.header();
             h.e_machine = EM_X86_64;
             e.setHeader(h);
         },
         "for x86-64, not for Arm"},
        {"relocatable",
         [](Elf& e) {
             auto h = e.header();
             h.e_type = ET_REL;
             e.setHeader(h);
         },
         "a relocatable object, not an executable"},
        {"cut in the program headers", [](Elf& e) { e.bytes.resize(100); }, "truncated"},
        {"cut in the code", [](Elf& e) { e.bytes.resize(e.segment(0).p_offset + 16); }, "truncated"},
        {"code outside memory",
         [](Elf& e) {
             auto p = e.segment(0);
             // Both addresses move together, as for code that runs where it is loaded. The segment
             // has 0xCA bytes, and the message gives its last address, 0x600000C9, not the one
             // after it.
             p.p_vaddr = p.p_paddr = 0x60000000U;
             e.setSegment(0, p);
         },
         "segment 0 at 0x60000000-0x600000C9 lies outside flash 0x00000000-0x0003FFFF and RAM 0x1FFFE000-0x20005FFF"},
        {"data loaded outside memory",
         [](Elf& e) {
             auto p = e.segment(1);
             // Only the load address changes; the run-time address stays in RAM, so this must be
             // refused for where it loads.
             p.p_paddr = 0x30000000U;
             e.setSegment(1, p);
         },
         "segment 1 loads at 0x30000000-0x30000003, outside flash"},
        {"segment straddling the end of flash",
         [](Elf& e) {
             auto p = e.segment(0);
             // Starts inside flash, but 0x3FFF0 plus 0xCA is 0x400BA, past the end at 0x40000, so
             // checking the start alone would accept it.
             p.p_vaddr = p.p_paddr = 0x3FFF0U;
             e.setSegment(0, p);
         },
         "lies outside flash"},
        {"no vector table",
         [](Elf& e) {
             auto p = e.segment(0);
             // Still wholly inside flash, so the only fault left is that nothing covers address 0.
             p.p_vaddr = p.p_paddr = 0x1000U;
             e.setSegment(0, p);
         },
         "no vector table at flash address 0"},
        {"stack pointer outside RAM", [](Elf& e) { e.setFlashWord(0, 0x30000000U); },
         "initial stack pointer 0x30000000 (vector table word 0) is not in RAM"},
        // The core clears the two low bits: this stack would start below RAM.
        {"stack pointer at the very bottom of RAM", [](Elf& e) { e.setFlashWord(0, 0x1FFFE003U); },
         "initial stack pointer 0x1FFFE003 (vector table word 0) is not in RAM"},
        {"header cut after the identification", [](Elf& e) { e.bytes.resize(16); },
         "truncated: 16 bytes, shorter than the 52-byte header of a 32-bit ELF file"},
        {"header cut short of its last field", [](Elf& e) { e.bytes.resize(51); },
         "truncated: 51 bytes, shorter than the 52-byte header"},
        {"identification cut", [](Elf& e) { e.bytes.resize(7); }, "truncated: 7 bytes"},
        {"unknown ELF version", [](Elf& e) { e.bytes[EI_VERSION] = 2; },
         "an ELF file of unknown version 2 (identification byte 6); every ELF file is version 1"},
        {"version none", [](Elf& e) { e.bytes[EI_VERSION] = EV_NONE; }, "unknown version 0"},
        {"reset vector in Arm state", [](Elf& e) { e.setFlashWord(4, 0xC4U); }, "has the Thumb bit clear"},
        {"reset vector outside flash", [](Elf& e) { e.setFlashWord(4, 0x1FFFE001U); }, "is not in flash"},
        {"nothing to load",
         [](Elf& e) {
             for (unsigned i = 0; i < 2; ++i) {
                 auto p = e.segment(i);
                 // Turns both segments into notes, which are not loaded, while the file stays well
                 // formed otherwise.
                 p.p_type = PT_NOTE;
                 e.setSegment(i, p);
             }
         },
         "nothing to load"},
        {"overlapping segments",
         [](Elf& e) {
             auto p = e.segment(1);
             // Segment 0 covers 0 to 0xC9, so 0x10 is the first address that both segments claim.
             p.p_paddr = 0x10U;
             e.setSegment(1, p);
         },
         "segments overlap at 0x00000010"},
        {"more in the file than in memory",
         [](Elf& e) {
             auto p = e.segment(0);
             p.p_filesz = p.p_memsz + 4;
             e.setSegment(0, p);
         },
         "larger in the file than in memory"},
    };
    for (const auto& c : cases) {
        Elf elf;
        // Makes sure there is an image large enough for the cuts to 100, 51, 16 and 7 bytes to be
        // real cuts.
        ASSERT_GT(elf.bytes.size(), 1000U);
        c.breakIt(elf);
        try {
            ElfImage::parse(elf.bytes, "broken.elf");
            // Reached only when the parser accepts the image. An exception of another type is not
            // caught below and fails the test too.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ImageError& e) {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so this checks the prefix without
            // searching the rest.
            EXPECT_EQ(message.rfind("broken.elf: ", 0), 0U) << c.what << ": " << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST(ElfImage, RefusesFilesThatAreNotThereOrNotImages) {
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {"/nonexistent/firmware.elf", "/nonexistent/firmware.elf: no such file"},
        {"/", "/: a directory, not a regular file"},
        {"/proc/self/exe", "a 64-bit ELF file"},  // this test, built for the host
    };
    for (const auto& c : cases) {
        try {
            // These go through load rather than parse, because the first two faults lie in opening
            // the path and not in the bytes.
            ElfImage::load(c.path);
            ADD_FAILURE() << c.path << ": accepted";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// Every prefix of a good image, and every header byte damaged: refused or
// loaded, but never anything else.
TEST(ElfImage, DamagedImagesNeverCrashTheLoader) {
    const Bytes good = test::programBytes("reset");
    ASSERT_GT(good.size(), 1000U);
    // A refusal is one line that names the file and says something.
    auto tryParse = [](const Bytes& bytes) {
        // Returns true for an accepted image and false for one refused properly; any other
        // exception passes through to the caller.
        try {
            ElfImage::parse(bytes, "damaged.elf");
            return true;
        } catch (const ImageError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("damaged.elf: ", 0), 0U) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            // A refusal that says "no error" would have reported a failure without its cause.
            EXPECT_EQ(message.find("no error"), std::string::npos) << message;
            return false;
        }
    };
    unsigned accepted = 0;
    // Stops one byte short of the full length, so the undamaged image is not among the prefixes
    // and none may be accepted.
    for (std::size_t length = 0; length < good.size(); ++length) {
        const Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        accepted += tryParse(prefix) ? 1U : 0U;
    }
    EXPECT_EQ(accepted, 0U) << "every prefix is truncated somewhere";

    Elf elf;
    // The end of the second program header. When the table directly follows the 52-byte header,
    // this is 52 + 2 * 32 = 116 bytes.
    const std::size_t headers = elf.header().e_phoff + 2 * sizeof(Elf32_Phdr);
    for (std::size_t offset = 0; offset < headers; ++offset) {
        // The smallest and largest byte, and the two values on either side of the sign bit, which
        // push sizes and offsets to their extremes.
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            // A new copy each time, so exactly one byte is ever damaged.
            Bytes damaged = good;
            damaged[offset] = value;
            // The result is ignored, since some damaged bytes do no harm and the image still
            // loads. Only an exception other than ImageError can get this far and fail.
            EXPECT_NO_THROW(tryParse(damaged)) << "byte " << offset << " = " << unsigned{value};
        }
    }
}

}  // namespace
}  // namespace tdr71x::emu
