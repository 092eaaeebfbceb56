// The Intel HEX form of the flash image: lines of records, each
// ":LLAAAATT<data>CC" in hex digits (LL data bytes at offset AAAA, record
// type TT, CC the two's complement of the sum of the other bytes). Types 00
// (data), 01 (end of file), 02 and 04 (the extended segment and linear
// address the offsets add to), 03 and 05 (the start address). Bytes given
// twice, bytes outside flash and RAM and a record that runs past the end of
// its 64 KiB window are refused, each with its line.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "firmware_image.h"
#include "firmware_image_reading.h"

namespace tdr71x::emu {

namespace {

using namespace image_reading;

enum Record : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    // The bytes of the file, as runs of contiguous addresses; its start address, if it gives one.
    void read(std::vector<Segment>& segments, std::optional<std::uint32_t>& start) {
        std::size_t at = 0;
        bool ended = false;
        while (at < bytes_.size()) {
            ++line_;
            std::size_t end = at;
            while (end < bytes_.size() && bytes_[end] != '\n') ++end;
            std::size_t last = end;
            if (last > at && bytes_[last - 1] == '\r') --last;
            const std::string_view text(reinterpret_cast<const char*>(bytes_.data()) + at, last - at);
            at = end + 1;
            if (text.empty()) continue;
            if (ended) fail("a record after the end-of-file record");
            ended = record(text);
        }
        if (!ended) refuse(name_, "truncated: no end-of-file record (:00000001FF)");
        for (auto& [address, bytes] : runs_) segments.push_back(Segment{address, std::move(bytes)});
        start = start_;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { refuse(name_ + ":" + std::to_string(line_), what); }

    // True at the end-of-file record.
    bool record(std::string_view text) {
        if (text[0] != ':') fail("not an Intel HEX record: it does not start with ':'");
        if (text.size() < 11 || (text.size() - 1) % 2 != 0)
            fail("a record of " + std::to_string(text.size()) + " characters; one is ':' and an even number "
                 "of hex digits, at least 10");
        std::vector<std::uint8_t> fields;
        for (std::size_t i = 1; i < text.size(); i += 2) {
            const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
            if (high < 0 || low < 0) fail("'" + std::string(text.substr(i, 2)) + "' is not a hex byte");
            fields.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        const std::size_t count = fields[0];
        if (fields.size() != count + 5)
            fail("the record says " + std::to_string(count) + " data bytes and has " +
                 std::to_string(fields.size() - 5));
        std::uint8_t sum = 0;
        for (const std::uint8_t b : fields) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0) fail("bad checksum");
        const std::uint32_t offset = std::uint32_t{fields[1]} << 8 | fields[2];
        const std::uint8_t type = fields[3];
        const std::span<const std::uint8_t> data(fields.data() + 4, count);
        const auto word = [&] {
            return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3];
        };
        const auto needs = [&](std::size_t bytes) {
            if (count != bytes)
                fail("a record of type 0" + std::to_string(type) + " has " + std::to_string(bytes) +
                     " data bytes, this one " + std::to_string(count));
        };
        switch (type) {
            case kData: put(offset, data); return false;
            case kEndOfFile: needs(0); return true;
            case kExtendedSegmentAddress: needs(2); base_ = (std::uint32_t{data[0]} << 8 | data[1]) << 4; return false;
            case kExtendedLinearAddress: needs(2); base_ = (std::uint32_t{data[0]} << 8 | data[1]) << 16; return false;
            case kStartSegmentAddress:
                needs(4);
                start_ = ((word() >> 16) << 4) + (word() & 0xFFFFU);  // CS:IP
                return false;
            case kStartLinearAddress: needs(4); start_ = word(); return false;
            default: {
                char number[8];
                std::snprintf(number, sizeof number, "%02X", type);
                fail("record type " + std::string(number) + " is none of Intel HEX's (00 to 05)");
            }
        }
    }

    void put(std::uint32_t offset, std::span<const std::uint8_t> data) {
        if (data.empty()) return;
        if (offset + data.size() > 0x10000U)
            fail("the record's bytes run past the end of its 64 KiB window at " + hex(base_ + 0xFFFFU));
        const std::uint64_t address = std::uint64_t{base_} + offset;
        if (!inMemory(address, data.size()))
            fail(std::to_string(data.size()) + " bytes at " + range(address, data.size()) + ", outside " +
                 memoryText());
        const auto first = static_cast<std::uint32_t>(address);
        const std::uint32_t end = first + static_cast<std::uint32_t>(data.size());
        // The run that ends where this one starts grows; any run that meets it is a second giving of its bytes.
        auto after = runs_.lower_bound(first);
        if (after != runs_.end() && after->first < end) fail("bytes at " + hex(after->first) + " given twice");
        if (after != runs_.begin()) {
            auto before = std::prev(after);
            const std::uint32_t beforeEnd = before->first + static_cast<std::uint32_t>(before->second.size());
            if (beforeEnd > first) fail("bytes at " + hex(first) + " given twice");
            if (beforeEnd == first) {
                before->second.insert(before->second.end(), data.begin(), data.end());
                if (after != runs_.end() && after->first == end) {
                    before->second.insert(before->second.end(), after->second.begin(), after->second.end());
                    runs_.erase(after);
                }
                return;
            }
        }
        std::vector<std::uint8_t> run(data.begin(), data.end());
        if (after != runs_.end() && after->first == end) {
            run.insert(run.end(), after->second.begin(), after->second.end());
            runs_.erase(after);
        }
        runs_.emplace(first, std::move(run));
    }

    std::span<const std::uint8_t> bytes_;
    const std::string& name_;
    std::size_t line_ = 0;
    std::uint32_t base_ = 0;
    std::optional<std::uint32_t> start_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> runs_;  // contiguous bytes by their first address
};

}  // namespace

FirmwareImage::Contents FirmwareImage::readIntelHex(std::span<const std::uint8_t> bytes, const std::string& name) {
    Contents contents;
    Reader(bytes, name).read(contents.segments, contents.entry);
    return contents;
}

}  // namespace tdr71x::emu
