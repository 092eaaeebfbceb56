// The firmware image's readers (ELF, Intel HEX, raw binary): what each takes
// from a good image, and a one-line refusal, never a crash, for everything else.
#include "firmware_image.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "programs.h"

namespace tdr71x::emu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The "reset" program has two segments: the vector table and code in flash, and one initialized
// word that is stored in flash but runs in RAM. The checks go from symbol lookup by name, through
// the vector table, to lookup by address.
TEST(FirmwareImage, TakesSegmentsAtTheirLoadAddressesTheVectorTableAndTheSymbols) {
    const FirmwareImage image = FirmwareImage::load(test::programPath("reset"));
    const Symbol* reset = image.symbol("reset_handler");
    // The lines below dereference the symbol, so a failed lookup has to end the test here and not
    // just be recorded.
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->function);
    EXPECT_TRUE(reset->global);
    // RAM ends at 0x20005FFF, so the stack starts one past its last byte. That is valid on Arm,
    // where a push lowers the pointer before it writes.
    EXPECT_EQ(image.initialStackPointer(), 0x20006000U);
    // Bit 0 of a vector selects Thumb state and is not part of the address. ORing it into the
    // symbol's address makes the comparison hold whether or not the symbol carries that bit
    // itself.
    EXPECT_EQ(image.resetVector(), reset->address | 1U);
    EXPECT_EQ(image.entry(), reset->address | 1U);

    // The initial value of `.data` lives in flash, at its load address; its
    // symbol keeps the run-time address in RAM.
    const Symbol* data = image.symbol("initial_value");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->address, 0x1FFFE000U);
    ASSERT_EQ(image.segments().size(), 2U);
    const Segment& loaded = image.segments()[1];
    // 0x40000 is the first address past flash, so this shows that the segment was filed under its
    // load address and not under 0x1FFFE000, where the variable lives at run time.
    EXPECT_LT(loaded.address, 0x40000U);
    EXPECT_EQ(image.wordAt(loaded.address), 0x12345678U);
    // The image holds only what the file puts into memory. The RAM copy does not exist until
    // start-up code has made it, so a read there gives no value, not zero.
    EXPECT_FALSE(image.wordAt(0x1FFFE000U).has_value());

    // An address two bytes into the function still resolves to it, which means lookup goes by the
    // range a symbol covers and not by an exact match of its start.
    EXPECT_EQ(image.symbolAt(reset->address + 2), reset);
    char expected[48];
    std::snprintf(expected, sizeof expected, "0x%08X (reset_handler+0x2)", reset->address + 2);
    EXPECT_EQ(image.describe(reset->address + 2), expected);
    EXPECT_EQ(image.symbolAt(0x30000000U), nullptr);
    EXPECT_EQ(image.symbol("no_such_symbol"), nullptr);
}

// Code addresses name the function they are in, as its source spells it: a
// C++ name demangled, without its parameters; data and gaps name none.
TEST(FirmwareImage, CodeAddressesNameTheirFunction) {
    const FirmwareImage image = FirmwareImage::load(TDR71X_IMAGE);
    // Lookup by name takes the mangled spelling, while the texts made from the same symbol below
    // show the demangled one without its parameters.
    const Symbol* send = image.symbol("_Z27DbgConsole_SendDataReliablePhj");
    const Symbol* main = image.symbol("main");
    ASSERT_NE(send, nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(image.functionAt(send->address + 0x44), send);
    EXPECT_EQ(image.functionOffset(send->address + 0x44), "DbgConsole_SendDataReliable+0x44");
    EXPECT_EQ(image.functionOffset(main->address), "main");
    // A Thumb instruction is at least two bytes long, so size - 2 is the last even offset that can
    // still belong to main. It guards the upper edge of the range. The offset is printed in
    // lower-case hex without padding.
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
        // A symbol of size zero covers no bytes, so it cannot be expected to be found by address.
        // For the rest, symbolAt must find something where functionAt must not, which keeps the
        // two lookups apart.
        if (s.function || s.size == 0) continue;
        EXPECT_EQ(image.functionAt(s.address), nullptr) << s.name;
        EXPECT_NE(image.symbolAt(s.address), nullptr) << s.name;
    }
    // Without a function the result is an empty string, not the bare address that describe gives,
    // so a caller can test for it.
    EXPECT_EQ(image.functionOffset(0x20000000U), "");
}

// The broken images are made from a good one.
struct Elf {
    // Each Elf starts from its own copy of the good file, so damage done for one case cannot leak
    // into the next.
    Bytes bytes = test::programBytes("reset");

    // The bytes are copied out because a byte buffer may not be aligned for the structure. Fields
    // are taken in the host's byte order, which matches the little-endian image on a little-endian
    // host. The buffer must still hold a whole header, so read it before cutting the file.
    Elf32_Ehdr header() const {
        Elf32_Ehdr h;
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
    void setHeader(const Elf32_Ehdr& h) { std::memcpy(bytes.data(), &h, sizeof h); }
    // The header is read afresh on each call, so a changed e_phoff would move this lookup. Entries
    // are taken to be sizeof(Elf32_Phdr) apart, and the index is not checked against the number of
    // segments.
    Elf32_Phdr segment(unsigned i) const {
        Elf32_Phdr p;
        std::memcpy(&p, bytes.data() + header().e_phoff + i * sizeof p, sizeof p);
        return p;
    }
    // This writes back to the place segment() reads from. A case therefore reads an entry, changes
    // it and stores it, and without the last step the image stays good.
    void setSegment(unsigned i, const Elf32_Phdr& p) {
        std::memcpy(bytes.data() + header().e_phoff + i * sizeof p, &p, sizeof p);
    }
    // The flash address is used directly as an offset into segment 0, which works because that
    // segment loads at address 0. Word 0 is the initial stack pointer, and address 4, the second
    // word, is the reset vector.
    void setFlashWord(std::uint32_t address, std::uint32_t value) {
        std::memcpy(bytes.data() + segment(0).p_offset + address, &value, sizeof value);
    }
};

TEST(FirmwareImage, RefusesBrokenImagesWithOneLineNamingTheFileAndTheFault) {
    // Each case has a label for failure output, one way to damage a good image, and a fragment its
    // message must contain. The cuts at 7, 16 and 51 bytes fall inside the 16-byte identification,
    // right after it, and one byte short of the 52-byte header.
    const struct {
        const char* what;
        std::function<void(Elf&)> breakIt;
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
             // Both addresses move together, so the segment no longer has separate load and run
             // addresses and the message says "at" where the next case says "loads at". The range
             // is inclusive: 0x60000000 to 0x600000C9 is 0xCA, or 202, bytes.
             p.p_vaddr = p.p_paddr = 0x60000000U;
             e.setSegment(0, p);
         },
         "segment 0 at 0x60000000-0x600000C9 lies outside flash 0x00000000-0x0003FFFF and RAM 0x1FFFE000-0x20005FFF"},
        {"data loaded outside memory",
         [](Elf& e) {
             auto p = e.segment(1);
             // Only the load address moves. The run-time address stays in RAM and is fine, so the
             // refusal has to come from checking where the four bytes are stored.
             p.p_paddr = 0x30000000U;
             e.setSegment(1, p);
         },
         "segment 1 loads at 0x30000000-0x30000003, outside flash"},
        {"segment straddling the end of flash",
         [](Elf& e) {
             auto p = e.segment(0);
             // The start is inside flash but just 16 bytes remain before 0x40000. With 0xCA bytes
             // the segment ends at 0x400B9, so a check of the start address alone would let it
             // through.
             p.p_vaddr = p.p_paddr = 0x3FFF0U;
             e.setSegment(0, p);
         },
         "lies outside flash"},
        {"no vector table",
         [](Elf& e) {
             auto p = e.segment(0);
             // The segment still lies wholly within flash, so the range check passes. What is
             // missing is any content at address 0, where the core fetches its stack pointer and
             // reset vector.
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
             // Both of the image's segments become notes. Their bytes stay in the file, but only
             // PT_LOAD entries are put into memory, so nothing is left to load.
             for (unsigned i = 0; i < 2; ++i) {
                 auto p = e.segment(i);
                 p.p_type = PT_NOTE;
                 e.setSegment(i, p);
             }
         },
         "nothing to load"},
        {"overlapping segments",
         [](Elf& e) {
             auto p = e.segment(1);
             // Segment 0 covers load addresses 0x00 to 0xC9, so four bytes at 0x10 fall inside it.
             // The message gives the first shared address.
             p.p_paddr = 0x10U;
             e.setSegment(1, p);
         },
         "segments overlap at 0x00000010"},
        {"more in the file than in memory",
         [](Elf& e) {
             auto p = e.segment(0);
             // A segment may take more memory than file, the rest being zero-filled, but not the
             // reverse: four of these bytes would have no place in memory.
             p.p_filesz = p.p_memsz + 4;
             e.setSegment(0, p);
         },
         "larger in the file than in memory"},
    };
    for (const auto& c : cases) {
        Elf elf;
        // The cases shorten the file with resize, which would pad a smaller file with zeros
        // instead of cutting it. The floor of 1000 bytes keeps the fixed cuts, up to 100 bytes,
        // real cuts.
        ASSERT_GT(elf.bytes.size(), 1000U);
        c.breakIt(elf);
        try {
            FirmwareImage::parse(elf.bytes, "broken.elf", ImageFormat::Elf);
            // This is reached only when parse returns. The failure is recorded without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ImageError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the very start, so this asks
            // for a prefix. The fault itself may stand anywhere after it.
            EXPECT_EQ(message.rfind("broken.elf: ", 0), 0U) << c.what << ": " << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST(FirmwareImage, RefusesFilesThatAreNotThereOrNotImages) {
    // The paths depend on the surroundings: /proc/self/exe needs Linux on an x86-64 host, and the
    // .map file must lie beside the target image, or the refusal would be about a missing file
    // instead.
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {"/nonexistent/firmware.elf", "/nonexistent/firmware.elf: no such file"},
        {"/", "/: a directory, not a regular file"},
        {"/proc/self/exe", "an ELF file for x86-64, not for Arm"},  // this test, built for the host
        {std::filesystem::path(TDR71X_IMAGE).replace_extension(".map").string(),
         "not an ELF file (an Intel HEX file is named .hex, a raw binary .bin)"},
    };
    for (const auto& c : cases) {
        try {
            FirmwareImage::load(c.path);
            ADD_FAILURE() << c.path << ": accepted";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// Every prefix of a good image, and every header byte damaged: refused or
// loaded, but never anything else.
TEST(FirmwareImage, DamagedImagesNeverCrashTheLoader) {
    const Bytes good = test::programBytes("reset");
    ASSERT_GT(good.size(), 1000U);
    // A refusal is one line that names the file and says something.
    auto tryParse = [](const Bytes& bytes) {
        // An ImageError is the one exception handled here, and its message is checked on the spot.
        // Anything else escapes to the caller and fails the test there.
        try {
            FirmwareImage::parse(bytes, "damaged.elf", ImageFormat::Elf);
            return true;
        } catch (const ImageError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("damaged.elf: ", 0), 0U) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            // A message built from an error lookup that found no error set would say "no error",
            // which tells the reader nothing about why the file was refused.
            EXPECT_EQ(message.find("no error"), std::string::npos) << message;
            return false;
        }
    };
    unsigned accepted = 0;
    // The lengths run from the empty file to one byte short of the whole, so the complete image is
    // left out and zero acceptances can be demanded.
    for (std::size_t length = 0; length < good.size(); ++length) {
        const Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        accepted += tryParse(prefix) ? 1U : 0U;
    }
    EXPECT_EQ(accepted, 0U) << "every prefix is truncated somewhere";

    Elf elf;
    // The damage covers everything up to the end of the second program header. If the table
    // directly follows the 52-byte header, that is 52 + 2 * 32 = 116 bytes, or 464 parses with
    // four values each.
    const std::size_t headers = elf.header().e_phoff + 2 * sizeof(Elf32_Phdr);
    for (std::size_t offset = 0; offset < headers; ++offset) {
        // These are the extremes of a byte read as unsigned and as signed. In the top byte of an
        // offset or size they give values near 2^31 and 2^32, where a careless sum wraps round.
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            Bytes damaged = good;
            damaged[offset] = value;
            // Acceptance is not judged, because a value may equal the byte it replaces: 0x7F at
            // offset 0 is the ELF magic itself and leaves the image good.
            EXPECT_NO_THROW(tryParse(damaged)) << "byte " << offset << " = " << unsigned{value};
        }
    }
}

// The flash an image puts there, erased flash (0xFF) where it puts nothing.
std::vector<std::uint8_t> flashOf(const FirmwareImage& image, std::size_t size) {
    std::vector<std::uint8_t> flash(size, 0xFF);
    // The test on the start address comes first so that size - s.address cannot wrap. It also
    // skips segments beyond the range, and the minimum clips one that crosses its end: with size
    // 0x100, a 0x20-byte segment at 0xF0 gives 0x10 bytes.
    for (const Segment& s : image.segments())
        if (s.address < size) std::copy_n(s.bytes.begin(), std::min(s.bytes.size(), size - s.address), flash.begin() + s.address);
    return flash;
}

// What the target build writes beside the ELF image, read back: the same bytes, the same start.
TEST(FirmwareImage, TheBuildsHexAndBinaryHoldWhatItsElfImageDoes) {
    const std::filesystem::path elfPath = TDR71X_IMAGE;
    const FirmwareImage elf = FirmwareImage::load(elfPath);
    // replace_extension changes the path it is called on, so it works on a temporary copy and
    // elfPath stays usable for the next line.
    const FirmwareImage hex = FirmwareImage::load(std::filesystem::path(elfPath).replace_extension(".hex"));
    const FirmwareImage bin = FirmwareImage::load(std::filesystem::path(elfPath).replace_extension(".bin"));
    EXPECT_EQ(elf.format(), ImageFormat::Elf);
    EXPECT_EQ(hex.format(), ImageFormat::IntelHex);
    EXPECT_EQ(bin.format(), ImageFormat::RawBinary);
    // The binary is one unbroken run, and its length sets how much flash is compared in all three
    // images.
    ASSERT_EQ(bin.segments().size(), 1U);
    const std::size_t size = bin.segments()[0].bytes.size();
    const std::vector<std::uint8_t> flash = flashOf(elf, size);
    EXPECT_EQ(flashOf(hex, size), flash);
    EXPECT_EQ(flashOf(bin, size), flash) << "the build fills the binary's gaps as erased flash";
    for (const FirmwareImage* image : {&hex, &bin}) {
        EXPECT_EQ(image->initialStackPointer(), elf.initialStackPointer()) << toString(image->format());
        EXPECT_EQ(image->resetVector(), elf.resetVector()) << toString(image->format());
        EXPECT_EQ(image->entry(), elf.entry()) << toString(image->format());
        EXPECT_TRUE(image->symbols().empty());
        // The result is a text saying what the user loses without symbols, or nothing for an image
        // that has them, as the ELF image shows after the loop.
        const auto lost = image->withoutSymbols();
        ASSERT_TRUE(lost.has_value());
        EXPECT_NE(lost->find(image->name() + " is " + std::string(toString(image->format())) + ": no symbols"),
                  std::string::npos) << *lost;
        EXPECT_NE(lost->find("name no function"), std::string::npos) << *lost;
        EXPECT_NE(lost->find("failed check"), std::string::npos) << *lost;
        // The first ten characters of the ELF image's description are "0x" and eight digits.
        // Cutting there drops the function name, which is exactly what an image without symbols
        // cannot give.
        EXPECT_EQ(image->describe(elf.resetVector() & ~1U), elf.describe(elf.resetVector() & ~1U).substr(0, 10))
            << "an address and nothing more";
    }
    EXPECT_FALSE(elf.withoutSymbols().has_value());
}

TEST(FirmwareImage, TheFormatIsTheOneTheNameSays) {
    // The extension is that of the last path component, compared without regard to case, and a
    // name with no known extension counts as ELF. The first entry spells out std::pair because the
    // type of the whole list is deduced from it.
    for (const auto& [name, format] : {std::pair{"a.elf", ImageFormat::Elf}, {"a", ImageFormat::Elf},
                                       {"a.axf", ImageFormat::Elf}, {"dir.hex/a.elf", ImageFormat::Elf},
                                       {"a.hex", ImageFormat::IntelHex}, {"a.HEX", ImageFormat::IntelHex},
                                       {"a.ihex", ImageFormat::IntelHex}, {"a.ihx", ImageFormat::IntelHex},
                                       {"a.bin", ImageFormat::RawBinary}, {"a.Bin", ImageFormat::RawBinary}})
        EXPECT_EQ(formatOf(name), format) << name;
}

// An Intel HEX record with its count and checksum.
std::string record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    // The order is fixed by the format: count, address with its high byte first, type, then data.
    // The count is a single byte, so data must not exceed 255 bytes.
    std::vector<std::uint8_t> fields = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                        static_cast<std::uint8_t>(offset), type};
    fields.insert(fields.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t b : fields) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum is the two's complement of the sum, so that all bytes of a record add up to
    // zero modulo 256. For FE E7 at 0x0100 the sum is 0x1E8, kept as 0xE8, and the record becomes
    // :02010000FEE718.
    fields.push_back(static_cast<std::uint8_t>(-sum));
    std::string text = ":";
    for (const std::uint8_t b : fields) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text + "\n";
}

// A vector table: the stack at the top of RAM, the reset handler at 0x101.
const std::vector<std::uint8_t> kVectors = {0x00, 0x60, 0x00, 0x20, 0x01, 0x01, 0x00, 0x00};
const std::string kEnd = ":00000001FF\n";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(FirmwareImage, IntelHexRecordsAddUpToRunsOfBytesAtTheirAddresses) {
    // Five data records should become three runs. The RAM records come in reverse order, and the
    // run at 0x1FFFE000 must still be put together as one. The blank line before the end record
    // has to be tolerated.
    const std::string text = record(0x00, 0x0000, {kVectors.begin(), kVectors.begin() + 4}) +
                             record(0x00, 0x0004, {kVectors.begin() + 4, kVectors.end()}) +  // joins the one before
                             record(0x00, 0x0100, {0xFE, 0xE7}) +
                             record(0x04, 0x0000, {0x1F, 0xFF}) +  // RAM from here: 0x1FFF0000 + offset
                             record(0x00, 0xE004, {0x55, 0x66}) +
                             record(0x00, 0xE000, {0x11, 0x22, 0x33, 0x44}) +  // before it, in a later record
                             record(0x05, 0x0000, {0x00, 0x00, 0x01, 0x01}) + "\n" + kEnd;
    // The same text with Windows line endings must give the same image, so a carriage return may
    // not be counted as part of a record.
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& file : {text, crlf}) {
        const FirmwareImage image = FirmwareImage::parse(bytesOf(file), "small.hex", ImageFormat::IntelHex);
        ASSERT_EQ(image.segments().size(), 3U);
        EXPECT_EQ(image.segments()[0].address, 0U);
        EXPECT_EQ(image.segments()[0].bytes, kVectors);
        EXPECT_EQ(image.segments()[1].address, 0x100U);
        EXPECT_EQ(image.segments()[2].address, 0x1FFFE000U);
        // The parentheses keep the macro from taking the commas inside the braces as separators
        // between its arguments.
        EXPECT_EQ(image.segments()[2].bytes, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
        EXPECT_EQ(image.entry(), 0x101U);
        EXPECT_EQ(image.initialStackPointer(), 0x20006000U);
    }
    // Extended segment addresses (type 02) count in 16-byte paragraphs; without a start record the entry is the reset vector.
    const std::string segmented = record(0x00, 0x0000, kVectors) + record(0x02, 0x0000, {0x10, 0x00}) +
                                  record(0x00, 0x0010, {0xAA}) + record(0x03, 0x0000, {0x00, 0x00, 0x01, 0x01}) + kEnd;
    const FirmwareImage image = FirmwareImage::parse(bytesOf(segmented), "segments.hex", ImageFormat::IntelHex);
    ASSERT_EQ(image.segments().size(), 2U);
    EXPECT_EQ(image.segments()[1].address, 0x10010U);
    EXPECT_EQ(image.entry(), 0x101U) << "CS:IP 0000:0101";
    const FirmwareImage noStart =
        FirmwareImage::parse(bytesOf(record(0x00, 0, kVectors) + kEnd), "plain.hex", ImageFormat::IntelHex);
    EXPECT_EQ(noStart.entry(), 0x101U);
}

TEST(FirmwareImage, RefusesBrokenIntelHexNamingTheLineAtFault) {
    const std::string vectors = record(0x00, 0x0000, kVectors);
    // Faults of a record carry a line number, those of the whole file do not. Helper-built records
    // have valid checksums, so only the intended fault is present. The window case starts at
    // 0x3FFFE and would need 0x40001, past its base's 64 KiB. The "\x7f" literal is split because
    // the E after it would otherwise be read as another hex digit.
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"not hex at all", "hello\n", "broken.hex:1: not an Intel HEX record: it does not start with ':'"},
        {"an ELF file", "\x7f" "ELF\x01\x01\x01", "broken.hex:1: not an Intel HEX record"},
        {"too short", vectors + ":0000\n", "broken.hex:2: a record of 5 characters"},
        {"odd digits", vectors + ":00000001F\n", "broken.hex:2: a record of 10 characters"},
        {"a bad digit", vectors + ":000000G0FF\n", "broken.hex:2: 'G0' is not a hex byte"},
        {"a count that does not match", vectors + ":02000000AAFE\n" + kEnd,
         "broken.hex:2: the record says 2 data bytes and has 1"},
        {"bad checksum", vectors + ":0100000055AB\n" + kEnd, "broken.hex:2: bad checksum"},
        {"an unknown record type", vectors + record(0x06, 0, {}) + kEnd,
         "broken.hex:2: record type 06 is none of Intel HEX's (00 to 05)"},
        {"an end of file with data", vectors + record(0x01, 0, {0x00}), "broken.hex:2: a record of type 01 has 0"},
        {"a linear address of three bytes", vectors + record(0x04, 0, {1, 2, 3}) + kEnd,
         "broken.hex:2: a record of type 04 has 2 data bytes, this one 3"},
        {"a record after the end", vectors + kEnd + record(0x00, 0x100, {0}),
         "broken.hex:3: a record after the end-of-file record"},
        {"no end", vectors, "broken.hex: truncated: no end-of-file record (:00000001FF)"},
        {"outside memory", vectors + record(0x04, 0, {0x60, 0x00}) + record(0x00, 0, {1, 2}) + kEnd,
         "broken.hex:3: 2 bytes at 0x60000000-0x60000001, outside flash 0x00000000-0x0003FFFF and RAM"},
        {"across the end of flash", vectors + record(0x04, 0, {0x00, 0x03}) + record(0x00, 0xFFFE, {1, 2, 3, 4}) + kEnd,
         "broken.hex:3: the record's bytes run past the end of its 64 KiB window at 0x0003FFFF"},
        {"bytes given twice", vectors + record(0x00, 0x0006, {1, 2}) + kEnd, "broken.hex:2: bytes at 0x00000006 given twice"},
        {"bytes given twice, later first", record(0x00, 0x0010, {1, 2}) + record(0x00, 0x000F, {1, 2}) + kEnd,
         "broken.hex:2: bytes at 0x00000010 given twice"},
        {"no vector table", record(0x00, 0x0100, {1, 2}) + kEnd, "broken.hex: no vector table at flash address 0"},
        {"nothing at all", kEnd, "broken.hex: nothing to load"},
    };
    for (const auto& c : cases) {
        try {
            FirmwareImage::parse(bytesOf(c.text), "broken.hex", ImageFormat::IntelHex);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ImageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST(FirmwareImage, ARawBinaryIsFlashFromAddressZero) {
    Bytes bytes = kVectors;
    // Padding with 0xFF to 0x104 bytes makes the file reach past the reset handler at 0x100, as
    // the vector 0x101 with its Thumb bit requires.
    bytes.resize(0x104, 0xFF);
    const FirmwareImage image = FirmwareImage::parse(bytes, "small.bin", ImageFormat::RawBinary);
    ASSERT_EQ(image.segments().size(), 1U);
    EXPECT_EQ(image.segments()[0].address, 0U);
    EXPECT_EQ(image.segments()[0].bytes, bytes);
    EXPECT_EQ(image.entry(), 0x101U);

    Bytes badStack = bytes;
    // Words are little-endian, so byte 3 is the top byte of the stack pointer, and 0x20006000
    // becomes 0x30006000.
    badStack[3] = 0x30;
    // The oversized case is a single byte more than the 256 KiB of flash, which one decimal still
    // shows as 256.0. Six bytes are too few because the stack pointer and reset vector take eight.
    const struct {
        const char* what;
        Bytes bytes;
        const char* expected;
    } cases[] = {
        {"empty", {}, "small.bin: an empty file: a raw binary holds flash from address 0"},
        {"larger than flash", Bytes(256 * 1024 + 1, 0), "small.bin: a raw binary of 256.0 KiB"},
        {"shorter than a vector table", Bytes(6, 0), "small.bin: no vector table at flash address 0"},
        {"a stack outside RAM", badStack, "small.bin: initial stack pointer 0x30006000 (vector table word 0) is not in RAM"},
    };
    for (const auto& c : cases) {
        try {
            FirmwareImage::parse(c.bytes, "small.bin", ImageFormat::RawBinary);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace tdr71x::emu
