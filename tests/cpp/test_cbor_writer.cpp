// The canonical CBOR writer: each header in its shortest form on both sides
// of every size boundary, and map keys in canonical order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "authenticator/cbor_writer.h"
#include "tests/cpp/hex.h"

namespace {

namespace cbor = winplat::authenticator::cbor;
using test_hex::bytes;
using test_hex::concat;

// The expected encoding is written in hex, with spaces only to set the header byte apart from its
// argument.
struct IntegerCase {
    std::int64_t value;
    const char *encoded;
};

class CborInteger : public testing::TestWithParam<IntegerCase> {};

// Case names from the number itself ("minus_25", "65536"), stable across builds.
std::string number_name(std::int64_t value) {
    if (value >= 0) return std::to_string(value);
    // Negating in unsigned arithmetic also works for the smallest int64, whose positive
    // counterpart does not fit the signed type. The word "minus" stands in for the sign because
    // test names may hold only letters, digits and underscores.
    return "minus_" + std::to_string(0 - static_cast<std::uint64_t>(value));
}

TEST_P(CborInteger, TakesTheShortestHeader) { EXPECT_EQ(cbor::integer(GetParam().value), bytes(GetParam().encoded)); }

// Values up to 23 sit in the first byte itself. From 24 on, its low five bits are 24, 25, 26 or 27
// and announce 1, 2, 4 or 8 argument bytes, so 255 is 18 FF and 256 is 19 0100.
INSTANTIATE_TEST_SUITE_P(
    Unsigned, CborInteger,
    testing::Values(IntegerCase{0, "00"}, IntegerCase{23, "17"}, IntegerCase{24, "18 18"},
                    IntegerCase{255, "18 FF"}, IntegerCase{256, "19 0100"}, IntegerCase{65535, "19 FFFF"},
                    IntegerCase{65536, "1A 00010000"}, IntegerCase{4294967295, "1A FFFFFFFF"},
                    IntegerCase{4294967296, "1B 0000000100000000"},
                    IntegerCase{std::numeric_limits<std::int64_t>::max(), "1B 7FFFFFFFFFFFFFFF"}),
    [](const auto &info) { return number_name(info.param.value); });

// A negative n carries -1 - n: -24 is the last in the initial byte.
INSTANTIATE_TEST_SUITE_P(
    Negative, CborInteger,
    testing::Values(IntegerCase{-1, "20"}, IntegerCase{-7, "26"}, IntegerCase{-24, "37"},
                    IntegerCase{-25, "38 18"}, IntegerCase{-256, "38 FF"}, IntegerCase{-257, "39 0100"},
                    IntegerCase{-65536, "39 FFFF"}, IntegerCase{-65537, "3A 00010000"},
                    IntegerCase{-4294967296, "3A FFFFFFFF"}, IntegerCase{-4294967297, "3B 0000000100000000"},
                    IntegerCase{std::numeric_limits<std::int64_t>::min(), "3B 7FFFFFFFFFFFFFFF"}),
    [](const auto &info) { return number_name(info.param.value); });

// One length with both headers: text is major type 3 and byte strings are type 2, so the first
// bytes differ by 0x20, as in 58 and 78.
struct LengthCase {
    std::size_t length;
    const char *byte_string_header;
    const char *text_header;
};

class CborStringLength : public testing::TestWithParam<LengthCase> {};

TEST_P(CborStringLength, ByteStringIsHeaderThenContent) {
    std::vector<std::uint8_t> content(GetParam().length);
    // The pattern changes from byte to byte and wraps at 256 (index 37 gives 259, stored as 3), so
    // shifted or repeated content would show up.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    const auto expected = concat(bytes(GetParam().byte_string_header), content);
    EXPECT_EQ(cbor::bytes(content), expected);
    // The pointer overload must agree with the vector one, also for length 0, where data() may be
    // null.
    EXPECT_EQ(cbor::bytes(content.data(), content.size()), expected);
}

TEST_P(CborStringLength, TextIsHeaderThenItsBytes) {
    // An ASCII letter, so the number of characters equals the number of bytes that the header
    // counts.
    const std::string content(GetParam().length, 'q');
    EXPECT_EQ(cbor::text(content),
              concat(bytes(GetParam().text_header), std::vector<std::uint8_t>(content.begin(), content.end())));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CborStringLength,
                         testing::Values(LengthCase{0, "40", "60"}, LengthCase{23, "57", "77"},
                                         LengthCase{24, "58 18", "78 18"}, LengthCase{255, "58 FF", "78 FF"},
                                         LengthCase{256, "59 0100", "79 0100"},
                                         LengthCase{65535, "59 FFFF", "79 FFFF"},
                                         LengthCase{65536, "5A 00010000", "7A 00010000"}),
                         [](const auto &info) { return "length_" + std::to_string(info.param.length); });

// The length counts bytes, not characters: "été" is five.
// RFC 8949's simple values 20 and 21, what an extension map's flags are.
TEST(CborBoolean, IsTheSimpleValue) {
    // Simple values have major type 7, so the byte is E0 plus the value: E0 + 20 = F4.
    EXPECT_EQ(cbor::boolean(false), bytes("F4"));
    EXPECT_EQ(cbor::boolean(true), bytes("F5"));
}

// 65 is 60 plus the byte count: each accented letter takes two bytes and the t one. The t also
// ends the hex escape before it, as it is not a hex digit.
TEST(CborText, KeepsUtf8BytesAsGiven) { EXPECT_EQ(cbor::text("\xC3\xA9t\xC3\xA9"), bytes("65 C3A974C3A9")); }

struct MapSizeCase {
    int entries;
    const char *header;
};

class CborMapSize : public testing::TestWithParam<MapSizeCase> {};

// Keys 0, 1, ... with the value 0: the entries follow the header in key order.
TEST_P(CborMapSize, CountsEntriesInTheHeader) {
    std::vector<cbor::Entry> entries;
    std::vector<std::uint8_t> expected = bytes(GetParam().header);
    // Ascending keys are already in canonical order, one-byte encodings up to 23 and two-byte ones
    // from 24, so the expected bytes can simply be appended.
    for (int key = 0; key < GetParam().entries; ++key) {
        entries.emplace_back(cbor::integer(key), cbor::integer(0));
        expected = concat(concat(expected, cbor::integer(key)), bytes("00"));
    }
    EXPECT_EQ(cbor::map(entries), expected);
}

// A map header counts pairs and not items: 23 entries give A0 + 23 = B7, though 46 items follow.
INSTANTIATE_TEST_SUITE_P(Boundaries, CborMapSize,
                         testing::Values(MapSizeCase{0, "A0"}, MapSizeCase{23, "B7"}, MapSizeCase{24, "B8 18"},
                                         MapSizeCase{255, "B8 FF"}, MapSizeCase{256, "B9 0100"}),
                         [](const auto &info) { return std::to_string(info.param.entries) + "_entries"; });

TEST(CborMap, OrdersKeysByEncodedLengthThenBytewise) {
    // 24 (18 18) sorts before "b" (61 62) bytewise, but after -1 (20), which is shorter.
    const auto encoded = cbor::map({{cbor::integer(24), cbor::integer(1)},
                                    {cbor::text("b"), cbor::integer(2)},
                                    {cbor::integer(-1), cbor::integer(3)},
                                    {cbor::integer(5), cbor::integer(4)}});
    // The one-byte keys 05 and 20 come first, then the two-byte 1818 and 6162. The values 4, 3, 1,
    // 2 show that each one moved with its key.
    EXPECT_EQ(encoded, bytes("A4 05 04 20 03 1818 01 6162 02"));
}

TEST(CborMap, NestsAnEncodedValueWhole) {
    const auto inner = cbor::map({{cbor::text("a"), cbor::bytes(bytes("FF"))}});
    // The inner map goes in as it stands, starting with its own A1. Treating it as a byte string
    // would put a 45 in front of its five bytes.
    EXPECT_EQ(cbor::map({{cbor::integer(1), inner}}), bytes("A1 01 A1 6161 41FF"));
}

TEST(CborMap, RefusesTheSameKeyTwice) {
    // The values differ, so it is the key alone that causes the refusal.
    EXPECT_THROW(cbor::map({{cbor::text("alg"), cbor::integer(-7)}, {cbor::text("alg"), cbor::integer(-8)}}),
                 std::invalid_argument);
    // Equal numbers are equal keys; a text that looks alike is not.
    EXPECT_THROW(cbor::map({{cbor::integer(3), cbor::integer(0)}, {cbor::integer(3), cbor::integer(0)}}),
                 std::invalid_argument);
    // Keys are told apart by their encoding: the number 3 is 03, the text "3" is 61 33.
    EXPECT_NO_THROW(cbor::map({{cbor::integer(3), cbor::integer(0)}, {cbor::text("3"), cbor::integer(0)}}));
}

}  // namespace
