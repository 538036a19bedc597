// The DER writer of the attestation certificates: each type's encoding at the
// edges where DER's rules bite (minimal integers, sign bytes, long lengths,
// base-128 arcs), against encodings written out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "authenticator/der_writer.h"
#include "tests/cpp/hex.h"

namespace {

namespace der = winplat::authenticator::der;
using test_hex::bytes;

// The element is held as a function, not as bytes, so that the writer runs inside the test. If it
// throws, that one row fails; built in the table, it would throw while the tests are being set up.
struct Case {
    const char *name;
    std::function<der::Encoded()> write;
    const char *expected;
};

class DerEncoding : public testing::TestWithParam<Case> {};

TEST_P(DerEncoding, IsTheShortestForm) { EXPECT_EQ(GetParam().write(), bytes(GetParam().expected)); }

// These have static storage, so the lambdas in the table can use them without a capture.
const std::uint8_t LEADING_ZEROS[] = {0x00, 0x00, 0x01, 0x02};
const std::uint8_t TOP_BIT[] = {0x80, 0x01};
const std::uint8_t ZERO[] = {0x00, 0x00};

// The first two arcs of an OID share one number, 40 * 1 + 2 = 42 = 2A for 1.2. Later arcs are base
// 128 with the top bit on all but the last byte: 45724 is 2, 101, 28 and becomes 82 E5 1C.
INSTANTIATE_TEST_SUITE_P(
    Types, DerEncoding,
    testing::Values(
        Case{"integer_small", [] { return der::integer(2u); }, "02 01 02"},
        Case{"integer_zero", [] { return der::integer(0u); }, "02 01 00"},
        Case{"integer_sign_byte", [] { return der::integer(0x80u); }, "02 02 00 80"},
        Case{"integer_leading_zeros_dropped", [] { return der::integer(LEADING_ZEROS, 4); }, "02 02 01 02"},
        Case{"integer_magnitude_top_bit", [] { return der::integer(TOP_BIT, 2); }, "02 03 00 80 01"},
        Case{"integer_all_zero_bytes", [] { return der::integer(ZERO, 2); }, "02 01 00"},
        Case{"oid_ecdsa_with_sha256", [] { return der::oid({1, 2, 840, 10045, 4, 3, 2}); },
             "06 08 2A 86 48 CE 3D 04 03 02"},
        Case{"oid_fido_aaguid", [] { return der::oid({1, 3, 6, 1, 4, 1, 45724, 1, 1, 4}); },
             "06 0B 2B 06 01 04 01 82 E5 1C 01 01 04"},
        Case{"oid_common_name", [] { return der::oid({2, 5, 4, 3}); }, "06 03 55 04 03"},
        Case{"boolean_true", [] { return der::boolean(true); }, "01 01 FF"},
        Case{"empty_sequence", [] { return der::sequence({}); }, "30 00"},
        Case{"bit_string_unused_bits", [] { return der::bit_string({0x06}, 1); }, "03 02 01 06"},
        Case{"printable_string", [] { return der::printable_string("US"); }, "13 02 55 53"},
        Case{"utc_time", [] { return der::utc_time("250101000000Z"); }, "17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A"},
        Case{"explicit_tag", [] { return der::explicit_tag(3, der::sequence({})); }, "A3 02 30 00"},
        Case{"implicit_primitive", [] { return der::implicit_primitive(0, {0xAB}); }, "80 01 AB"}),
    [](const auto &info) { return std::string(info.param.name); });

// The header of an element of `size` content bytes.
der::Encoded header(std::size_t size) {
    // Encodes that many zero bytes and cuts them off the end again, which leaves the tag and the
    // length.
    const der::Encoded element = der::octet_string(der::Encoded(size, 0));
    return der::Encoded(element.begin(), element.end() - static_cast<std::ptrdiff_t>(size));
}

// 127 is the last length that fits in one byte. From 128 on, a first byte of 80 plus a count
// precedes the length: 70000 is 0x011170, three bytes, hence 83.
TEST(DerEncoding, LongLengthsTakeTheFewestBytes) {
    EXPECT_EQ(header(127), bytes("04 7F"));
    EXPECT_EQ(header(128), bytes("04 81 80"));
    EXPECT_EQ(header(255), bytes("04 81 FF"));
    EXPECT_EQ(header(256), bytes("04 82 01 00"));
    EXPECT_EQ(header(70000), bytes("04 83 01 11 70"));
}

TEST(DerEncoding, ElementsFollowInTheOrderGiven) {
    EXPECT_EQ(der::sequence({der::integer(1u), der::boolean(false)}), bytes("30 06 02 01 01 01 01 00"));
    EXPECT_EQ(der::set({der::integer(1u)}), bytes("31 03 02 01 01"));
}

TEST(DerEncoding, RefusesWhatHasNoEncoding) {
    EXPECT_THROW(der::oid({1}), std::invalid_argument);
    EXPECT_THROW(der::oid({3, 1}), std::invalid_argument);
    // Under a first arc of 0 or 1 the second must stay below 40. 1.40 would give 40 + 40 = 80, the
    // number that already stands for 2.0.
    EXPECT_THROW(der::oid({1, 40}), std::invalid_argument);
    // Only 0 to 7 bits of the last byte can be unused.
    EXPECT_THROW(der::bit_string({0x01}, 8), std::invalid_argument);
    // UTCTime carries a two-digit year, so a four-digit one is refused.
    EXPECT_THROW(der::utc_time("20250101000000Z"), std::invalid_argument);
}

}  // namespace
