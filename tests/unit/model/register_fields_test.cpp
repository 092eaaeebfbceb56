// Register fields: the access policy each field declares is what the bus
// applies, a write the block vetoes leaves everything as it was, a write that
// changes a stored-only field is reported once, and every block's declarations
// can be walked (block, registers, fields) with names, places, access and
// modelling.
#include "model/register_block.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device_registers.h"
#include "model/device.h"

namespace tdr71x::model {
namespace {

using namespace access;
namespace reg = tdr71x::test::reg;

constexpr std::uint32_t onceField(std::uint32_t value) { return (value >> 16) & 0xFU; }

// One register with a field of every access, a reserved bit that reads 1 and reserved bits that read 0.
constexpr Field kMixed[] = {
    {"RW", 0, 4, RW, 0x5},  {"RO", 4, 2, RO, 0x2},  {"W1C", 8, 2, W1C}, {"COR", 12, 1, COR},
    {"ONCE", 16, 4, W1, 0x3}, {"WO", 20, 2, WO},    {"W0C", 24, 2, W0C, 0x3}, {"BUF", 26, 2, BUF},
    Field::reserved(31, 1, 0x1),
};
constexpr Field kByte[] = {{"RW", 0, 4, RW, 0x5}, {"RO", 4, 2, RO, 0x2}, {"ONCE", 6, 2, W1}};
// Stored only: a read-write field, a write-only one, a flag a written 1 clears; beside a modelled field.
constexpr Field kStored[] = {Field{"KEPT", 0, 3}.storedOnly("kept without effect"), {"USED", 3},
                             Field{"KICK", 4, 1, WO}.storedOnly("a kick nobody hears"),
                             Field{"FLAG", 5, 1, W1C}.storedOnly("never raised")};
constexpr RegisterSpec kRegisters[] = {
    {"MIXED", 0x0, 4, kMixed}, {"BYTE", 0x4, 1, kByte, 2}, {"STORED", 0x8, 4, kStored}};
static_assert(wellFormed(kRegisters));
static_assert(kRegisters[0].resetValue() == 0x83030025U);

// The policy's bits that only behaviour sets: W1C and COR start clear out of reset.
class TestBlock : public RegisterBlock {
public:
    explicit TestBlock(Device& device) : RegisterBlock(device, "TEST", 0x60000000U, 0x0C, kRegisters) {}
    void force(std::uint32_t bits, std::uint16_t index = 0) { stored({index}) |= bits; }
    std::uint32_t lastWritten = 0;
    unsigned writesSeen = 0;
    bool refuse = false;  // the block's veto, for every register

protected:
    WriteVerdict preWrite(RegisterRef, std::uint32_t) override {
        return refuse ? WriteVerdict::Refuse : WriteVerdict::Store;
    }
    void onWrite(RegisterRef, std::uint32_t, std::uint32_t written) override {
        lastWritten = written;
        ++writesSeen;
    }
};

TEST(RegisterFields, EachFieldsAccessIsWhatTheBusApplies) {
    Device device;
    TestBlock block(device);
    const RegisterRef mixed{0};
    EXPECT_EQ(block.read(mixed), 0x83030025U) << "reset values of the fields and the reserved 1";

    block.force(0x00001300U);  // the block's behaviour raised W1C bit 8 and the COR flag
    block.write(mixed, 0x7DFFFFFFU);
    EXPECT_EQ(block.lastWritten, 0x7DFFFFFFU) << "the behaviour sees what was written";
    // RW stored, RO kept, W1C cleared by the 1, COR untouched by a write, the
    // first write of the write-once field stored, WO and BUF not stored, W0C
    // bit 25 cleared by its 0 and bit 24 kept by its 1, reserved kept.
    EXPECT_EQ(block.peek(mixed), 0x810F102FU);
    EXPECT_EQ(block.read(mixed), 0x810F102FU) << "a read returns the flag it clears";
    EXPECT_EQ(block.peek(mixed), 0x810F002FU);

    block.write(mixed, 0x03000000U);
    EXPECT_EQ(block.peek(mixed), 0x810F0020U) << "the write-once field keeps its first write; a 1 sets no W0C bit";

    block.reset(ResetKind::PowerOn);
    block.write(mixed, 0x00090000U);
    EXPECT_EQ(block.peek(mixed), 0x80090020U) << "a reset takes one write again; W0C bits set again, then cleared";
}

TEST(RegisterFields, AVetoedWriteStoresNothingAndLeavesTheWriteOnceFieldItsOneWrite) {
    Device device;
    TestBlock block(device);
    const RegisterRef mixed{0};
    block.force(0x00000100U);
    block.refuse = true;
    EXPECT_EQ(block.write(mixed, 0xFFFFFFFFU).verdict, WriteVerdict::Refuse);
    EXPECT_EQ(block.peek(mixed), 0x83030125U) << "nothing stored, no flag cleared";
    EXPECT_EQ(block.writesSeen, 0U) << "the behaviour never sees a refused write";

    block.refuse = false;
    EXPECT_EQ(block.write(mixed, 0x00070000U).verdict, WriteVerdict::Store);
    EXPECT_EQ(block.writesSeen, 1U);
    EXPECT_EQ(onceField(block.peek(mixed)), 0x7U) << "the first write that passes is the write-once field's one write";
    block.write(mixed, 0x00010000U);
    EXPECT_EQ(onceField(block.peek(mixed)), 0x7U);
}

TEST(RegisterFields, AWriteThatChangesAStoredOnlyFieldIsReportedOnceForThatField) {
    Device device;
    TestBlock block(device);
    const RegisterRef kept{2};
    struct Step {
        const char* what;
        std::uint32_t written;
        std::uint32_t reported;  // the fields' masks
    } steps[] = {
        {"the reset values written back change nothing", 0x00U, 0x00U},
        {"a modelled field is no news", 0x08U, 0x00U},
        {"KEPT changes", 0x0BU, 0x07U},
        {"KEPT again, and the same value: nothing new", 0x0CU, 0x00U},
        {"a write-only field written 1", 0x10U, 0x10U},
        {"a flag cleared by its written 1 once raised", 0x20U, 0x20U},
    };
    for (const Step& s : steps) {
        if (s.written == 0x20U) block.force(0x20U, 2);
        EXPECT_EQ(block.write(kept, s.written).firstStoredOnly, s.reported) << s.what;
    }
    block.reset(ResetKind::PowerOn);
    EXPECT_EQ(block.write(kept, 0x07U).firstStoredOnly, 0U) << "once per field for the life of the block, resets or not";

    TestBlock other(device);
    other.refuse = true;
    EXPECT_EQ(other.write(kept, 0x07U).firstStoredOnly, 0U) << "a refused write changes nothing";
    other.refuse = false;
    EXPECT_EQ(other.write(kept, 0x07U).firstStoredOnly, 0x07U) << "and uses up no report: each block has its own";
}

TEST(RegisterFields, TheDeviceReportsAStoredOnlyChangeAfterTheAccessWithItsReason) {
    Device device;
    std::vector<std::string> seen;
    device.addAccessObserver([&](const ObservedAccess& a) { seen.push_back("access " + std::to_string(a.access.value)); });
    device.storedOnlyChanged.connect([&](const StoredOnlyChange& c) { seen.push_back(c.describe()); });
    device.write(reg::SIM_SCGC5, 4, 0x00100182U);  // LPUART0's gate: a modelled field
    device.write(reg::LPUART0_BAUD, 4, 0x0F000004U | (2U << 18) | (1U << 23));
    device.write(reg::LPUART0_BAUD, 4, 0x0F000004U | (1U << 18));
    const std::vector<std::string> expected = {
        "access 1048962",
        "access 260571140",
        "LPUART0 BAUD MATCFG set to 2: address matching is not modelled",
        "LPUART0 BAUD TDMAE set: the model has no DMA",
        "access 251920388",
    };
    EXPECT_EQ(seen, expected);
}

TEST(RegisterFields, WriteOnceIsPerRegisterElementAndAByteRegisterKeepsItsWidth) {
    Device device;
    TestBlock block(device);
    block.write({1, 0}, 0xFFFFFFFFU);
    EXPECT_EQ(block.lastWritten, 0xFFU) << "a byte register sees a byte";
    block.write({1, 0}, 0x00U);
    block.write({1, 1}, 0x00U);
    EXPECT_EQ(block.peek({1, 0}), 0xE0U) << "RW cleared again, RO kept, ONCE kept from the first write";
    EXPECT_EQ(block.peek({1, 1}), 0x20U) << "the other element took its own first write";
    EXPECT_EQ(block.registerName({1, 1}), "BYTE[1]");
}

TEST(RegisterFields, BadDeclarationsAreCaught) {
    constexpr Field overlapping[] = {{"A", 0, 4}, {"B", 3, 2}};
    constexpr Field outside[] = {{"A", 6, 4}};
    constexpr Field resetTooWide[] = {{"A", 0, 2, RW, 4}};
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, overlapping}.wellFormed()));
    EXPECT_FALSE((RegisterSpec{"R", 0, 1, outside}.wellFormed()));
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, resetTooWide}.wellFormed()));
    const RegisterSpec overlappingRegisters[] = {{"A", 0, 4, outside, 2}, {"B", 4, 4, outside}};
    EXPECT_FALSE(wellFormed(overlappingRegisters));
    // What the model does with a field is declared with it.
    constexpr Field noReason[] = {Field{"A", 0}.storedOnly("")};
    constexpr Field modelledWithReason[] = {{"A", 0, 1, RW, 0, Modelling::Modelled, "why"}};
    constexpr Field writableReserved[] = {{"RESERVED", 0, 1, RW, 0, Modelling::Reserved}};
    constexpr Field reservedUnderAField[] = {{"A", 0, 4}, Field::reserved(2, 1, 1)};
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, noReason}.wellFormed())) << "stored only says why";
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, modelledWithReason}.wellFormed()));
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, writableReserved}.wellFormed())) << "reserved takes no write";
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, reservedUnderAField}.wellFormed())) << "a reserved 1 under a field";
}

TEST(RegisterFields, EveryBlockCanBeWalkedByRegisterAndField) {
    Device device;
    std::set<std::string> blocks;
    unsigned fields = 0;
    for (const RegisterBlock* block : device.blocks()) {
        EXPECT_TRUE(blocks.insert(std::string(block->name())).second) << block->name();
        ASSERT_FALSE(block->registers().empty()) << block->name();
        for (const RegisterSpec& r : block->registers()) {
            SCOPED_TRACE(std::string(block->name()) + " " + std::string(r.name));
            EXPECT_FALSE(r.fields.empty());
            EXPECT_TRUE(block->decode(block->base() + r.offset).has_value());
            std::set<std::string_view> names;
            for (const Field& f : r.fields) {
                EXPECT_FALSE(f.name.empty());
                EXPECT_NE(toString(f.access), "?");
                EXPECT_NE(toString(f.modelling), "?");
                if (f.modelling == Modelling::Reserved) continue;
                EXPECT_TRUE(names.insert(f.name).second) << f.name << " twice";
                ++fields;
            }
        }
    }
    EXPECT_EQ(blocks.size(), 18U) << "SIM, PORTA-E, RTC, LCD, LPUART0/1, MCG, OSC0, LLWU, PMC, SMC, SysTick, NVIC, SCB";
    EXPECT_GT(fields, 200U);
}

}  // namespace
}  // namespace tdr71x::model
