// Snapshots: the board's whole state as a value, to copy out and put back
// (reverse execution keeps them in memory) or to write to a file.
//
// A snapshot is a list of named sections of bytes, one per component (the
// clock, the device, each block, the terminal, the power model, the core).
// A component lists its state in one function that both saves and restores
// it, archiveState(StateArchive& a) { a.fields(x, y, z); }, so the two
// directions cannot drift apart. What a component only wires (signals,
// callbacks, references to its neighbours) is not state: a snapshot is put
// back into a board built the same way.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tdr71x::model {

// A snapshot that cannot be taken or put back; one line that names what.
class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateArchive;

// A value type lists its fields with a free function archiveState(StateArchive&, T&)
// beside it, or a member archiveState(StateArchive&).
template <typename T>
concept ArchivedByFunction = requires(StateArchive& a, T& value) { archiveState(a, value); };
template <typename T>
concept ArchivedByMember = requires(StateArchive& a, T& value) { value.archiveState(a); };

class StateArchive {
public:
    // Saving appends to `out`.
    explicit StateArchive(std::vector<std::uint8_t>& out) : out_(&out) {}
    // Loading reads `in`; `what` names it in errors ("the state of RTC").
    StateArchive(std::span<const std::uint8_t> in, std::string what) : in_(in), what_(std::move(what)) {}

    bool loading() const { return out_ == nullptr; }

    template <typename... T>
    void fields(T&... values) {
        (field(values), ...);
    }

    // Loading: every byte must have been read.
    void finish() const;
    // A value read that cannot be (a count beyond the bytes left, a flag not 0 or 1).
    [[noreturn]] void malformed(std::string_view detail) const;

private:
    template <typename T>
    void field(T& value);
    void raw(void* data, std::size_t size);
    void put(const void* data, std::size_t size);
    std::size_t count(std::size_t count, std::size_t elementBytes);

    std::vector<std::uint8_t>* out_ = nullptr;
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
    std::string what_;
};

class Snapshot {
public:
    struct Section {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool operator==(const Section&) const = default;
    };

    // Writes `component`'s state as a new section. Saving only reads the
    // component, whose one archiveState function also restores it.
    template <typename T>
    void save(std::string_view name, const T& component) {
        StateArchive a(add(name));
        a.fields(const_cast<T&>(component));
    }
    // Puts the section `name` back into `component`; a SnapshotError names a
    // missing section, or one whose bytes do not fit.
    template <typename T>
    void restore(std::string_view name, T& component) const {
        StateArchive a(section(name), "the state of " + std::string(name));
        a.fields(component);
        a.finish();
    }

    // A new, empty section to write to; a SnapshotError if one of that name exists.
    std::vector<std::uint8_t>& add(std::string_view name);
    void add(Section section);
    bool has(std::string_view name) const;
    // A SnapshotError names a missing section.
    std::span<const std::uint8_t> section(std::string_view name) const;
    const std::vector<Section>& sections() const { return sections_; }
    // The sections themselves, the snapshot left empty (no copy of the bytes).
    std::vector<Section> release() { return std::exchange(sections_, {}); }
    // The bytes of every section.
    std::size_t size() const;

    bool operator==(const Snapshot&) const = default;

private:
    std::vector<Section> sections_;
};

// ---- What an archive knows how to save: integers, enumerations, flags,
// doubles, and optionals, arrays, pairs, vectors, deques and strings of those.

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsSequence : std::false_type {};
template <typename T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <typename T>
struct IsSequence<std::deque<T>> : std::true_type {};
// A vector of plain numbers goes in one copy.
template <typename T>
struct IsNumberVector : std::false_type {};
template <typename T>
struct IsNumberVector<std::vector<T>>
    : std::bool_constant<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>> {};
template <typename T>
struct IsArray : std::false_type {};
template <typename T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};
}  // namespace detail

static_assert(std::endian::native == std::endian::little, "snapshots are written in the host's byte order");

template <typename T>
void StateArchive::field(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        std::uint8_t b = value ? 1 : 0;
        raw(&b, 1);
        if (b > 1) malformed("a flag is neither 0 nor 1");
        value = b != 0;
    } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T> || std::is_same_v<T, unsigned __int128>) {
        raw(&value, sizeof value);
    } else if constexpr (std::is_same_v<T, double>) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        raw(&bits, sizeof bits);
        value = std::bit_cast<double>(bits);
    } else if constexpr (std::is_same_v<T, std::string>) {
        std::uint64_t n = value.size();
        field(n);
        if (loading()) value.resize(count(n, 1));
        raw(value.data(), value.size());
    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
        std::uint64_t n = value.size();
        field(n);
        if (loading()) value.assign(count(n, 1), false);
        for (std::size_t i = 0; i < value.size(); ++i) {
            bool b = value[i];
            field(b);
            value[i] = b;
        }
    } else if constexpr (detail::IsOptional<T>::value) {
        bool present = value.has_value();
        field(present);
        if (loading()) {
            if (present)
                value.emplace();
            else
                value.reset();
        }
        if (present) field(*value);
    } else if constexpr (detail::IsNumberVector<T>::value) {
        std::uint64_t n = value.size();
        field(n);
        using Element = typename T::value_type;
        if (loading()) value.resize(count(n, sizeof(Element)));
        raw(value.data(), value.size() * sizeof(Element));
    } else if constexpr (detail::IsSequence<T>::value) {
        std::uint64_t n = value.size();
        field(n);
        if (loading()) value.resize(count(n, 1));
        for (auto& element : value) field(element);
    } else if constexpr (detail::IsArray<T>::value) {
        for (auto& element : value) field(element);
    } else if constexpr (detail::IsPair<T>::value) {
        fields(value.first, value.second);
    } else if constexpr (ArchivedByMember<T>) {
        value.archiveState(*this);
    } else {
        static_assert(ArchivedByFunction<T>, "a type in a snapshot lists its fields with archiveState");
        archiveState(*this, value);
    }
}

}  // namespace tdr71x::model
