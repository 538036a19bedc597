/*
 * Encodes single CBOR items into byte vectors and joins encoded pairs into maps. Every item starts
 * with a header from put_header, which picks the shortest form, so equal values give equal bytes.
 * The map code relies on that: it sorts and compares keys by their encoded bytes alone.
 */
#include "authenticator/cbor_writer.h"

#include <algorithm>
#include <stdexcept>

namespace winplat::authenticator::cbor {
namespace {

enum MajorType : std::uint8_t { UNSIGNED = 0, NEGATIVE = 1, BYTE_STRING = 2, TEXT_STRING = 3, MAP = 5 };

// The major type and its argument: in the initial byte below 24, else in the
// fewest of 1, 2, 4 or 8 following bytes (big-endian).
void put_header(Encoded &out, MajorType major, std::uint64_t argument) {
    // The major type fills the top three bits: a map of 3 entries is 5 << 5 = 0xA0, then 0xA3.
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        out.push_back(static_cast<std::uint8_t>(initial | argument));
        return;
    }
    // Eight bytes is the fallback when no smaller size fits. A 32-byte string takes one length
    // byte: 0x40 | 24 = 0x58, then 0x20.
    int size = 8;
    std::uint8_t additional = 27;
    if (argument <= 0xFF) {
        size = 1;
        additional = 24;
    } else if (argument <= 0xFFFF) {
        size = 2;
        additional = 25;
    } else if (argument <= 0xFFFFFFFF) {
        size = 4;
        additional = 26;
    }
    out.push_back(static_cast<std::uint8_t>(initial | additional));
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(argument >> shift));
}

Encoded string_item(MajorType major, const std::uint8_t *data, std::size_t size) {
    Encoded out;
    // The longest header is 9 bytes, an initial byte and eight of argument.
    out.reserve(size + 9);
    put_header(out, major, size);
    // An empty item never touches data, which may then be null.
    if (size != 0) out.insert(out.end(), data, data + size);
    return out;
}

// Length decides before content, so "fmt" (4 bytes encoded) precedes "attStmt" (8 bytes), though
// it sorts later alphabetically.
bool canonical_order(const Entry &a, const Entry &b) {
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.first < b.first;
}

}  // namespace

Encoded integer(std::int64_t value) {
    Encoded out;
    // A negative n carries -1 - n, its bitwise complement, which fits 64 unsigned bits.
    if (value >= 0) {
        put_header(out, UNSIGNED, static_cast<std::uint64_t>(value));
    } else {
        // For -7 the complement is 6, which gives 0x26. Casting before complementing keeps the
        // lowest int64 value free of signed overflow.
        put_header(out, NEGATIVE, ~static_cast<std::uint64_t>(value));
    }
    return out;
}

Encoded bytes(const std::uint8_t *data, std::size_t size) { return string_item(BYTE_STRING, data, size); }

Encoded bytes(const Encoded &data) { return string_item(BYTE_STRING, data.data(), data.size()); }

Encoded text(std::string_view utf8) {
    return string_item(TEXT_STRING, reinterpret_cast<const std::uint8_t *>(utf8.data()), utf8.size());
}

// The simple values false (20) and true (21) of major type 7.
Encoded boolean(bool value) { return Encoded{static_cast<std::uint8_t>(value ? 0xF5 : 0xF4)}; }

Encoded map(std::vector<Entry> entries) {
    // Sorting also brings equal keys together, without which adjacent_find would miss duplicates
    // that are apart.
    std::sort(entries.begin(), entries.end(), canonical_order);
    const auto duplicate = std::adjacent_find(entries.begin(), entries.end(),
                                              [](const Entry &a, const Entry &b) { return a.first == b.first; });
    if (duplicate != entries.end()) throw std::invalid_argument("a CBOR map cannot hold one key twice");
    std::size_t size = 9;  // the longest header
    for (const Entry &entry : entries) size += entry.first.size() + entry.second.size();
    Encoded out;
    out.reserve(size);
    // The header counts pairs, not keys and values separately.
    put_header(out, MAP, entries.size());
    for (const Entry &entry : entries) {
        out.insert(out.end(), entry.first.begin(), entry.first.end());
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    }
    return out;
}

}  // namespace winplat::authenticator::cbor
