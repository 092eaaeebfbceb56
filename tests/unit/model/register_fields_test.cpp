// Register fields: the access policy each field declares is what the bus
// applies, and every block's declarations can be walked (block, registers,
// fields) with names, places and access.
#include "model/register_block.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/device.h"

namespace tdr71x::model {
namespace {

using namespace access;

// One register with a field of every access, a reserved bit that reads 1 and reserved bits that read 0.
constexpr Field kMixed[] = {
    {"RW", 0, 4, RW, 0x5},  {"RO", 4, 2, RO, 0x2},  {"W1C", 8, 2, W1C}, {"COR", 12, 1, COR},
    {"ONCE", 16, 4, W1, 0x3}, {"WO", 20, 2, WO},
};
constexpr Field kByte[] = {{"RW", 0, 4, RW, 0x5}, {"RO", 4, 2, RO, 0x2}, {"ONCE", 6, 2, W1}};
constexpr RegisterSpec kRegisters[] = {{"MIXED", 0x0, 4, kMixed, 1, 0x80000000U}, {"BYTE", 0x4, 1, kByte, 2}};
static_assert(wellFormed(kRegisters));
static_assert(kRegisters[0].resetValue() == 0x80030025U);

// The policy's bits that only behaviour sets: W1C and COR start clear out of reset.
class TestBlock : public RegisterBlock {
public:
    explicit TestBlock(Device& device) : RegisterBlock(device, "TEST", 0x60000000U, 0x08, kRegisters) {}
    void force(std::uint32_t bits) { stored({0}) |= bits; }
    std::uint32_t lastWritten = 0;

protected:
    void onWrite(RegisterRef, std::uint32_t, std::uint32_t written) override { lastWritten = written; }
};

TEST(RegisterFields, EachFieldsAccessIsWhatTheBusApplies) {
    Device device;
    TestBlock block(device);
    const RegisterRef mixed{0};
    EXPECT_EQ(block.read(mixed), 0x80030025U) << "reset values of the fields and the reserved 1";

    block.force(0x00001300U);  // the block's behaviour raised W1C bit 8 and the COR flag
    block.write(mixed, 0xFFFFFFFFU);
    EXPECT_EQ(block.lastWritten, 0xFFFFFFFFU) << "the behaviour sees what was written";
    // RW stored, RO kept, W1C cleared by the 1, COR untouched by a write, the
    // first write of the write-once field stored, WO not stored, reserved kept.
    EXPECT_EQ(block.peek(mixed), 0x800F102FU);
    EXPECT_EQ(block.read(mixed), 0x800F102FU) << "a read returns the flag it clears";
    EXPECT_EQ(block.peek(mixed), 0x800F002FU);

    block.write(mixed, 0x00000000U);
    EXPECT_EQ(block.peek(mixed), 0x800F0020U) << "the write-once field keeps its first write";

    block.reset(ResetKind::PowerOn);
    block.write(mixed, 0x00090000U);
    EXPECT_EQ(block.peek(mixed), 0x80090020U) << "a reset takes one write again";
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
    EXPECT_FALSE((RegisterSpec{"R", 0, 4, outside, 1, 0x00000100U}.wellFormed())) << "a reserved 1 under a field";
    const RegisterSpec overlappingRegisters[] = {{"A", 0, 4, outside, 2}, {"B", 4, 4, outside}};
    EXPECT_FALSE(wellFormed(overlappingRegisters));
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
                EXPECT_TRUE(names.insert(f.name).second) << f.name << " twice";
                EXPECT_FALSE(f.name.empty());
                EXPECT_NE(toString(f.access), "?");
                ++fields;
            }
        }
    }
    EXPECT_EQ(blocks.size(), 18U) << "SIM, PORTA-E, RTC, LCD, LPUART0/1, MCG, OSC0, LLWU, PMC, SMC, SysTick, NVIC, SCB";
    EXPECT_GT(fields, 200U);
}

}  // namespace
}  // namespace tdr71x::model
