#include "svd_writer.h"

#include <cstdio>
#include <stdexcept>

#include "text/escapes.h"

namespace tdr71x::svd {

namespace {

using model::Field;
using model::FieldAccess;
using model::RegisterSpec;

struct BlockText {
    std::string_view name;
    std::string_view group;  // blocks of one kind share it
    std::string_view description;
};

constexpr BlockText kBlockTexts[] = {
    {"RTC", "RTC", "Real-time clock"},
    {"SIM", "SIM", "System integration module: system options, clock gates, clock dividers, COP watchdog"},
    {"PORTA", "PORT", "Port A: pin control"},
    {"PORTB", "PORT", "Port B: pin control"},
    {"PORTC", "PORT", "Port C: pin control"},
    {"PORTD", "PORT", "Port D: pin control"},
    {"PORTE", "PORT", "Port E: pin control"},
    {"LCD", "LCD", "Segment LCD controller"},
    {"LPUART0", "LPUART", "Low-power UART 0"},
    {"LPUART1", "LPUART", "Low-power UART 1"},
    {"MCG", "MCG", "Multipurpose clock generator (MCG-Lite)"},
    {"OSC0", "OSC", "System oscillator"},
    {"LLWU", "LLWU", "Low-leakage wake-up unit"},
    {"PMC", "PMC", "Power management controller"},
    {"SMC", "SMC", "System mode controller"},
    {"SysTick", "SysTick", "System timer"},
    {"NVIC", "NVIC", "Nested vectored interrupt controller"},
    {"SCB", "SCB", "System control block"},
};

const BlockText& textOf(std::string_view block) {
    for (const BlockText& t : kBlockTexts)
        if (t.name == block) return t;
    throw std::logic_error("svd: block " + std::string(block) + " has no description in svd_writer.cpp");
}

std::string hex(std::uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

class Xml {
public:
    // `attributes` as they stand in the tag, after its name.
    void open(std::string_view tag, std::string_view attributes = "") {
        indent();
        out_ += "<" + std::string(tag) + (attributes.empty() ? "" : " ") + std::string(attributes) + ">\n";
        ++depth_;
    }
    void close(std::string_view tag) {
        --depth_;
        indent();
        out_ += "</" + std::string(tag) + ">\n";
    }
    void element(std::string_view tag, std::string_view text) {
        indent();
        out_ += "<" + std::string(tag) + ">" + text::xmlText(text) + "</" + std::string(tag) + ">\n";
    }
    void element(std::string_view tag, std::uint32_t number) { element(tag, std::to_string(number)); }
    void raw(std::string_view text) { out_ += text; }
    std::string take() { return std::move(out_); }

private:
    void indent() { out_.append(2 * depth_, ' '); }

    std::string out_;
    unsigned depth_ = 0;
};

// What SVD says of a field: its access, what a write does to it, what a read does.
struct FieldSvd {
    std::string_view access;
    std::string_view modifiedWriteValues;  // empty: a write stores what it writes
    std::string_view readAction;           // empty: a read has no side effect
    std::string_view description;          // the access in words, where "access" alone does not tell it
};

FieldSvd svdOf(FieldAccess access) {
    switch (access) {
        case FieldAccess::ReadWrite: return {"read-write", "", "", ""};
        case FieldAccess::ReadOnly: return {"read-only", "", "", ""};
        case FieldAccess::WriteOneToClear: return {"read-write", "oneToClear", "", "A written 1 clears it"};
        case FieldAccess::WriteZeroToClear:
            return {"read-write", "zeroToClear", "", "A written 0 clears it; only a reset sets it again"};
        case FieldAccess::ClearOnRead: return {"read-only", "", "clear", "A read of the register clears it"};
        case FieldAccess::WriteOnce:
            return {"read-writeOnce", "", "", "The first write of the register after a reset stores it"};
        case FieldAccess::WriteOnly: return {"write-only", "", "", "A write acts on it; it reads as 0"};
        case FieldAccess::Buffered:
            return {"read-write", "", "modifyExternal",
                    "A write hands the value to the block, a read takes what it received; nothing is stored"};
    }
    throw std::logic_error("svd: unknown field access");
}

// The register's access as a whole: that of its fields where all agree.
std::string_view registerAccess(const RegisterSpec& r) {
    bool readable = false, writable = false;
    for (const Field& f : r.fields) {
        if (f.modelling == model::Modelling::Reserved) continue;
        readable = readable || f.access != FieldAccess::WriteOnly;
        writable = writable || (f.access != FieldAccess::ReadOnly && f.access != FieldAccess::ClearOnRead);
    }
    if (readable && !writable) return "read-only";
    if (writable && !readable) return "write-only";
    return "read-write";
}

// The field's access in words, and what the model leaves out of it.
std::string fieldDescription(const Field& f, std::string_view accessInWords) {
    std::string text(accessInWords);
    if (f.modelling == model::Modelling::StoredOnly) {
        if (!text.empty()) text += ". ";
        text += "Stored only: " + std::string(f.why);
    }
    return text;
}

void writeField(Xml& xml, const Field& f) {
    const FieldSvd svd = svdOf(f.access);
    xml.open("field");
    xml.element("name", f.name);
    if (const std::string description = fieldDescription(f, svd.description); !description.empty())
        xml.element("description", description);
    xml.element("bitOffset", f.shift);
    xml.element("bitWidth", f.width);
    xml.element("access", svd.access);
    if (!svd.modifiedWriteValues.empty()) xml.element("modifiedWriteValues", svd.modifiedWriteValues);
    if (!svd.readAction.empty()) xml.element("readAction", svd.readAction);
    xml.close("field");
}

void writeRegister(Xml& xml, const RegisterSpec& r) {
    xml.open("register");
    if (r.count > 1) {
        xml.element("dim", r.count);
        xml.element("dimIncrement", r.width);
        xml.element("name", std::string(r.name) + "[%s]");
    } else {
        xml.element("name", r.name);
    }
    xml.element("addressOffset", hex(r.offset, r.offset > 0xFF ? 4 : 2));
    xml.element("size", 8U * r.width);
    xml.element("access", registerAccess(r));
    const int digits = 2 * r.width;
    xml.element("resetValue", hex(r.resetValue(), digits));
    xml.element("resetMask", hex(r.widthMask(), digits));  // every bit's reset value is known: reserved bits read 0 or 1
    bool clears = false;
    for (const Field& f : r.fields) clears = clears || f.access == FieldAccess::ClearOnRead;
    if (clears) xml.element("readAction", "clear");
    // Reserved bits have no field in SVD: the reset value gives what they read.
    if (r.bits(model::Modelling::Reserved) != r.widthMask() && !r.fields.empty()) {
        xml.open("fields");
        for (const Field& f : r.fields)
            if (f.modelling != model::Modelling::Reserved) writeField(xml, f);
        xml.close("fields");
    }
    xml.close("register");
}

// "r0p1" from CPUID's VARIANT and REVISION fields.
std::string cpuRevision(const model::Device& device) {
    std::uint32_t variant = 0, revision = 0;
    for (const RegisterSpec& r : device.scb().registers()) {
        if (r.name != "CPUID") continue;
        for (const Field& f : r.fields) {
            if (f.name == "VARIANT") variant = f.reset;
            if (f.name == "REVISION") revision = f.reset;
        }
    }
    return "r" + std::to_string(variant) + "p" + std::to_string(revision);
}

}  // namespace

std::string deviceSvd(const model::Device& device, std::string_view version) {
    Xml xml;
    xml.raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!-- Generated by tdr71x-svd from the device model's register declarations: do not edit. -->\n");
    xml.open("device",
             "schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\"");
    xml.element("name", "TDR71X");
    xml.element("version", version);
    xml.element("description", "TDR71X: Arm Cortex-M0+ microcontroller, the register blocks the virtual board models");
    xml.open("cpu");
    xml.element("name", "CM0PLUS");
    xml.element("revision", cpuRevision(device));
    xml.element("endian", "little");
    xml.element("mpuPresent", "false");
    xml.element("fpuPresent", "false");
    xml.element("vtorPresent", "true");
    xml.element("nvicPrioBits", 2U);
    xml.element("vendorSystickConfig", "false");
    xml.close("cpu");
    xml.element("addressUnitBits", 8U);
    xml.element("width", 32U);
    xml.element("size", 32U);
    xml.element("access", "read-write");
    xml.element("resetValue", hex(0));
    xml.element("resetMask", hex(0xFFFFFFFFU));
    xml.open("peripherals");
    for (const model::RegisterBlock* block : device.blocks()) {
        const BlockText& text = textOf(block->name());
        xml.open("peripheral");
        xml.element("name", block->name());
        xml.element("description", text.description);
        xml.element("groupName", text.group);
        xml.element("baseAddress", hex(block->base()));
        xml.open("addressBlock");
        xml.element("offset", hex(0, 1));
        xml.element("size", hex(block->size(), 1));
        xml.element("usage", "registers");
        xml.close("addressBlock");
        xml.open("registers");
        for (const RegisterSpec& r : block->registers()) writeRegister(xml, r);
        xml.close("registers");
        xml.close("peripheral");
    }
    xml.close("peripherals");
    xml.close("device");
    return xml.take();
}

}  // namespace tdr71x::svd
