// P-256 private keys in PKCS#8 and SEC1 DER: what the virtual authenticator
// reads from a test and writes back, against encodings `cryptography` made.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "authenticator/p256_key_encoding.h"

namespace {

using winplat::authenticator::ByteString;
using winplat::authenticator::decode_p256_private_key;
using winplat::authenticator::encode_p256_pkcs8;

// Takes two digits per byte and ignores an unpaired last one, so "0102f" gives 01 02. Writing the
// test as i + 1 < size() matters for empty text, where size() - 1 would wrap round to a huge
// value.
ByteString hex(const std::string &text) {
    ByteString out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Patches a copy, so the shared constants stay intact. The length never changes, which keeps the
// DER lengths around the patch true; offset plus the replacement's size must not pass the end of
// data.
ByteString splice(ByteString data, std::size_t offset, const ByteString &replacement) {
    std::copy(replacement.begin(), replacement.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    return data;
}

// SCALAR, X and Y must stay above PKCS8 and SEC1, because constants in one source file are
// initialised in the order they are defined.
const std::string SCALAR = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string X = "d8cd12ea5c67f2f8a00c1124893edcfa6754c4d6cede6be13bdf2295c810a97f";
const std::string Y = "a5a89d2d2a360c0ca9a4d6c7c9ed4b28d3e199d6627f2e696d689c310a5b0f48";
// cryptography's private_bytes(DER, PKCS8) and (DER, TraditionalOpenSSL) of that key.
const ByteString PKCS8 = hex("308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420" + SCALAR +
                             "a144034200" "04" + X + Y);
// With no PKCS#8 algorithm header around it, the curve's OID sits in the [0] field (a0 0a) between
// scalar and public key.
const ByteString SEC1 = hex("30770201010420" + SCALAR + "a00a06082a8648ce3d030107a144034200" "04" + X + Y);

// ASSERT_TRUE returns from this function when the point is absent, so the optional is not
// dereferenced empty.
void expect_known_key(const winplat::authenticator::P256KeyMaterial &key) {
    EXPECT_EQ(ByteString(key.scalar.begin(), key.scalar.end()), hex(SCALAR));
    ASSERT_TRUE(key.public_point.has_value());
    EXPECT_EQ(ByteString(key.public_point->x.begin(), key.public_point->x.end()), hex(X));
    EXPECT_EQ(ByteString(key.public_point->y.begin(), key.public_point->y.end()), hex(Y));
}

TEST(P256KeyEncoding, ReadsPkcs8AndSec1) {
    expect_known_key(decode_p256_private_key(PKCS8));
    expect_known_key(decode_p256_private_key(SEC1));
}

TEST(P256KeyEncoding, WritesWhatCryptographyWrites) {
    const auto key = decode_p256_private_key(PKCS8);
    EXPECT_EQ(encode_p256_pkcs8(key.scalar, *key.public_point), PKCS8);
}

TEST(P256KeyEncoding, PublicKeyIsOptional) {
    // PKCS#8 without the [1] public key: lengths shrink by 70 bytes.
    ByteString bare = hex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420" + SCALAR);
    const auto key = decode_p256_private_key(bare);
    EXPECT_EQ(ByteString(key.scalar.begin(), key.scalar.end()), hex(SCALAR));
    EXPECT_FALSE(key.public_point.has_value());
}

TEST(P256KeyEncoding, ShortScalarIsPaddedOnTheLeft) {
    // One byte fewer than the bare key above: dropping the leading 01 leaves 31 bytes, so the
    // lengths read 40, 26, 24 and 1f in place of 41, 27, 25 and 20.
    const ByteString der = hex("3040020100301306072a8648ce3d020106082a8648ce3d030107042630240201010"
                               "41f" + SCALAR.substr(2));
    const auto key = decode_p256_private_key(der);
    EXPECT_EQ(key.scalar[0], 0);
    EXPECT_EQ(ByteString(key.scalar.begin() + 1, key.scalar.end()), hex(SCALAR.substr(2)));
}

struct Refusal {
    const char *name;
    ByteString der;
    // A fragment to find in what(), not the whole message.
    const char *message;
};

class P256KeyRefusal : public testing::TestWithParam<Refusal> {};

// Another exception type is not caught here and fails the test too, so the type is checked along
// with the text.
TEST_P(P256KeyRefusal, SaysWhatIsWrong) {
    try {
        decode_p256_private_key(GetParam().der);
        FAIL() << "accepted";
    } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// The order n of the P-256 group. Valid scalars run from 1 to n - 1, so n itself is the smallest
// one too large.
const std::string ORDER = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Offsets into PKCS8: version 5, algorithm OID 10, curve OID 19, inner version 33, scalar 36,
// point prefix 73. In SEC1 the curve OID is at 43. The P-384 OID has five bytes, so three zeros
// fill the eight-byte slot.
INSTANTIATE_TEST_SUITE_P(
    Cases, P256KeyRefusal,
    testing::Values(
        Refusal{"Empty", {}, "expected a DER SEQUENCE"},
        Refusal{"Pem", ByteString{'-', '-', '-', '-', '-'}, "expected a DER SEQUENCE"},
        Refusal{"Truncated", ByteString(PKCS8.begin(), PKCS8.end() - 1), "truncated"},
        Refusal{"TrailingByte", [] { ByteString d = PKCS8; d.push_back(0); return d; }(), "unexpected data"},
        Refusal{"IndefiniteLength", {0x30, 0x80, 0x00, 0x00}, "unsupported length"},
        Refusal{"RsaKey", splice(PKCS8, 10, hex("2a864886f70d01")), "not an elliptic-curve key"},
        Refusal{"P384Key", splice(PKCS8, 19, hex("2b81040022000000")), "P-256"},
        Refusal{"Sec1OtherCurve", splice(SEC1, 43, hex("2b81040022000000")), "P-256"},
        Refusal{"Sec1WithoutCurve",
                hex("30250201010420" + SCALAR), "names no curve"},
        Refusal{"ZeroScalar", splice(PKCS8, 36, ByteString(32, 0)), "out of range"},
        Refusal{"ScalarIsTheOrder", splice(PKCS8, 36, hex(ORDER)), "out of range"},
        Refusal{"CompressedPoint", splice(PKCS8, 73, {0x02}), "uncompressed"},
        Refusal{"Pkcs8Version2", splice(PKCS8, 5, {0x02}), "PKCS#8 version"},
        Refusal{"EcKeyVersion0", splice(PKCS8, 33, {0x00}), "ECPrivateKey version"}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

}  // namespace
