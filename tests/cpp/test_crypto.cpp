// The authenticator's crypto backend, whichever the host builds: SHA-256,
// HMAC, HKDF, AES-CBC and ECDSA P-256 checked against known answers and
// against the host's own verifier, key import and its refusals, and the DER
// form of signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "authenticator/crypto.h"
#include "authenticator/ecdsa_p256.h"
#include "tests/cpp/hex.h"
#include "tests/cpp/signature_check.h"

namespace {

namespace crypto = winplat::authenticator;
using crypto::ByteString;
using crypto::PublicPoint;
using signature_check::es256_verifies;
using test_hex::bytes;
using test_hex::concat;

// Decodes hex that must be exactly N bytes long. The length check turns a mistyped constant into
// an exception instead of a padded or cut value. For the constants at namespace scope that
// exception comes during start-up and ends the program before a test runs.
template <std::size_t N>
std::array<std::uint8_t, N> array_of(const std::string &hex) {
    const ByteString value = bytes(hex);
    if (value.size() != N) throw std::invalid_argument("wrong length: " + hex);
    std::array<std::uint8_t, N> out{};
    std::copy(value.begin(), value.end(), out.begin());
    return out;
}

PublicPoint point_of(const std::string &x, const std::string &y) { return {array_of<32>(x), array_of<32>(y)}; }

ByteString text_bytes(const std::string &text) { return ByteString(text.begin(), text.end()); }

// The P-256 key of RFC 6979, A.2.5, with its deterministic signatures.
const auto KNOWN_SCALAR = array_of<32>("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
const PublicPoint KNOWN_POINT = point_of("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
                                         "7906E23C110AE1558F5B815A0D583807DFA6764D782901E0288B5811196B298C");
// The generator G (scalar 1) and -G (scalar n - 1).
const PublicPoint GENERATOR = point_of("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
                                       "4FE19AAE2400F1A8BAF430290F784A84A72102FCF3280F09FFEAC1E946969D59");
// Negating a point keeps x and replaces y by p - y, so this point shares its x with GENERATOR. An
// import that compared x alone could not tell the two apart.
const PublicPoint MINUS_GENERATOR = point_of("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
                                             "B0198CB3FCA3693984CBC7885488785AD630AE0BB30E93BE6DCCADC4D1A67BB7");
// The group order n. Valid private scalars run from 1 to n - 1, so n itself is the first one too
// large. It stays as hex text because the scalar table takes its rows in that form.
const char *const ORDER = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

struct DigestCase {
    std::string message;
    const char *digest;
};

class Sha256 : public testing::TestWithParam<DigestCase> {};

TEST_P(Sha256, GivesTheKnownDigest) {
    EXPECT_EQ(crypto::sha256(GetParam().message.data(), GetParam().message.size()), array_of<32>(GetParam().digest));
}

// FIPS 180-2's examples: one block, two blocks, many blocks.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, Sha256,
    testing::Values(DigestCase{"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
                    DigestCase{"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
                    DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                               "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
                    DigestCase{std::string(1000000, 'a'),
                               "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"}),
    [](const auto &info) { return std::to_string(info.param.message.size()) + "_bytes"; });

// A caller with nothing to hash may have no buffer at all. The null pointer is accepted with
// length 0 and gives the same digest as the empty string in the table above.
TEST(Sha256Empty, AcceptsNoPointerForNoBytes) {
    EXPECT_EQ(crypto::sha256(nullptr, 0),
              array_of<32>("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
}

struct MacCase {
    const char *name;
    ByteString key;
    std::string data;
    const char *mac;
};

class HmacSha256 : public testing::TestWithParam<MacCase> {};

TEST_P(HmacSha256, GivesTheKnownMac) {
    const MacCase &c = GetParam();
    EXPECT_EQ(crypto::hmac_sha256(c.key, c.data.data(), c.data.size()), array_of<32>(c.mac));
}

// RFC 4231's cases 1, 2 and 6: a short key, a text key, a key longer than a block.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, HmacSha256,
    testing::Values(MacCase{"ShortKey", ByteString(20, 0x0b), "Hi There",
                            "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
                    MacCase{"TextKey", text_bytes("Jefe"), "what do ya want for nothing?",
                            "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
                    MacCase{"KeyLongerThanABlock", ByteString(131, 0xaa),
                            "Test Using Larger Than Block-Size Key - Hash Key First",
                            "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"}),
    [](const auto &info) { return std::string(info.param.name); });

struct KdfCase {
    const char *name;
    ByteString salt;
    ByteString info;
    const char *output;
};

class HkdfSha256 : public testing::TestWithParam<KdfCase> {};

// Both rows share the input key of 22 bytes of 0x0b, so only salt and info vary. The length asked
// for comes from the expected text: 42 bytes, one whole 32-byte block and 10 bytes of a second, so
// chaining and cutting are both exercised.
TEST_P(HkdfSha256, GivesTheKnownOutput) {
    const KdfCase &c = GetParam();
    const ByteString expected = bytes(c.output);
    EXPECT_EQ(crypto::hkdf_sha256(ByteString(22, 0x0b), c.salt, c.info, expected.size()), expected);
}

// RFC 5869's cases 1 and 3 (with salt and info; with neither).
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, HkdfSha256,
    testing::Values(KdfCase{"SaltAndInfo", bytes("000102030405060708090A0B0C"), bytes("F0F1F2F3F4F5F6F7F8F9"),
                            "3CB25F25FAACD57A90434F64D0362F2A2D2D0A90CF1A5A4C5DB02D56ECC4C5BF34007208D5B887185865"},
                    KdfCase{"NoSaltNoInfo", ByteString(), ByteString(),
                            "8DA4E775A563C18F715F802A063C5A31B8A11F5C5EE1879EC3454E5F3C738D2D9D201395FAA4B61A96C8"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HkdfSha256Length, RefusesNoBytesMoreThan255BlocksAndNoKey) {
    EXPECT_THROW(crypto::hkdf_sha256(ByteString(1, 1), {}, {}, 0), std::invalid_argument);
    // HKDF numbers its blocks with a single byte starting at 1, which allows 255 blocks of 32
    // bytes, or 8160 bytes. This asks for 8161.
    EXPECT_THROW(crypto::hkdf_sha256(ByteString(1, 1), {}, {}, 255 * 32 + 1), std::invalid_argument);
    EXPECT_THROW(crypto::hkdf_sha256(ByteString(), {}, {}, 32), std::invalid_argument);
}

// SP 800-38A, F.2.5 (CBC-AES256.Encrypt): four blocks, each chained to the last.
TEST(Aes256Cbc, EncryptsTheKnownBlocks) {
    const auto key = array_of<32>("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
    const auto iv = array_of<16>("000102030405060708090A0B0C0D0E0F");
    const ByteString plaintext = bytes("6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
                                       "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710");
    // The 64 bytes of plaintext give exactly 64 bytes back: no padding block is added and the IV
    // is not part of the result.
    EXPECT_EQ(crypto::aes256_cbc_encrypt(key, iv, plaintext),
              bytes("F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"
                    "39F23369A9D9BACFA530E26304231461B2EB05E2C39BE9FCDA6C19078C6A9D1B"));
    // Since nothing is padded, a length that is not a multiple of 16 has no encryption and must be
    // refused. Callers have to bring whole blocks.
    EXPECT_THROW(crypto::aes256_cbc_encrypt(key, iv, ByteString(15, 0)), std::invalid_argument);
}

TEST(RandomBytes, FillsTheWholeBufferAndDiffersEachTime) {
    std::array<std::uint8_t, 32> first{}, second{};
    crypto::random_bytes(first.data(), first.size());
    crypto::random_bytes(second.data(), second.size());
    EXPECT_NE(first, second);
    // A byte left unwritten would stay zero: 32 draws of the last byte all zero is 2^-256.
    std::array<std::uint8_t, 32> last_bytes{};
    for (auto &byte : last_bytes) {
        // Declared inside the loop so that each draw starts from zeros. A buffer shared between
        // draws would keep an earlier last byte and hide one that was never written.
        std::array<std::uint8_t, 16> buffer{};
        crypto::random_bytes(buffer.data(), buffer.size());
        byte = buffer.back();
    }
    EXPECT_NE(last_bytes, (std::array<std::uint8_t, 32>{}));
}

// Signs with a fresh key and checks the result with the host's verifier, not with the module's own
// code. The two negative checks change one thing each, first the message and then the key, so a
// verifier that accepts everything would not pass.
TEST(GeneratedKey, SignsWhatTheHostVerifies) {
    const crypto::PrivateKey key = crypto::generate_p256_key();
    const PublicPoint point = crypto::public_point(key);
    const ByteString message = text_bytes("authenticator data, then the client data hash");
    const ByteString signature = crypto::sign_es256(key, message);
    // An ASSERT, because the lines below index into the signature. The shortest DER form is 8
    // bytes, a 2-byte header and two 3-byte integers; the longest is 72, a 2-byte header and two
    // integers of 2 + 33 bytes.
    ASSERT_GE(signature.size(), 8u);
    EXPECT_LE(signature.size(), 72u);
    EXPECT_EQ(signature[0], 0x30) << "a DER sequence";
    // One length byte is enough: the content is at most 70 bytes, under the 128 where DER switches
    // to the long form. It counts what follows the first two bytes.
    EXPECT_EQ(signature[1], signature.size() - 2);
    EXPECT_TRUE(es256_verifies(point, message, signature));
    EXPECT_FALSE(es256_verifies(point, text_bytes("another message"), signature));
    EXPECT_FALSE(es256_verifies(crypto::public_point(crypto::generate_p256_key()), message, signature))
        << "another key's point";
}

TEST(GeneratedKey, SignsAnEmptyMessage) {
    const crypto::PrivateKey key = crypto::generate_p256_key();
    EXPECT_TRUE(es256_verifies(crypto::public_point(key), {}, crypto::sign_es256(key, {})));
}

// The scalar and the public point together are enough to rebuild a key. The copy's signature is
// checked against the original's point, which shows that the copy can sign in its place.
TEST(GeneratedKey, ComesBackWholeFromItsScalarAndPoint) {
    const crypto::PrivateKey key = crypto::generate_p256_key();
    const auto scalar = crypto::private_scalar(key);
    EXPECT_TRUE(crypto::is_p256_private_scalar(scalar));
    const crypto::PrivateKey copy = crypto::import_p256_key(scalar, crypto::public_point(key));
    EXPECT_EQ(crypto::private_scalar(copy), scalar);
    EXPECT_EQ(crypto::public_point(copy), crypto::public_point(key));
    const ByteString message = text_bytes("signed by the copy");
    EXPECT_TRUE(es256_verifies(crypto::public_point(key), message, crypto::sign_es256(copy, message)));
}

TEST(ImportedKey, IsTheKnownKeyPair) {
    const crypto::PrivateKey key = crypto::import_p256_key(KNOWN_SCALAR, KNOWN_POINT);
    EXPECT_EQ(crypto::private_scalar(key), KNOWN_SCALAR);
    EXPECT_EQ(crypto::public_point(key), KNOWN_POINT);
    const ByteString message = text_bytes("sample");
    // Verified rather than compared with the published signature, because ECDSA may use a random
    // nonce and then gives different bytes each time. Verification holds for either kind of nonce.
    EXPECT_TRUE(es256_verifies(KNOWN_POINT, message, crypto::sign_es256(key, message)));
}

#ifdef _WIN32
// CNG is given no way round a missing point: the import throws std::invalid_argument, and the
// message must mention the public point. An exception of another type leaves the try block and
// fails the test.
TEST(ImportedKey, NeedsItsPublicPointOnCng) {
    try {
        crypto::import_p256_key(KNOWN_SCALAR, std::nullopt);
        ADD_FAILURE() << "imported without a public point";
    } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find("public point"), std::string::npos) << error.what();
    }
}
#else
// Here the point may be left out, and the import computes it from the scalar. Code that must run
// on both hosts has to pass the point, as the other tests do.
TEST(ImportedKey, GetsItsPublicPointDerivedOnOpenSsl) {
    const crypto::PrivateKey key = crypto::import_p256_key(KNOWN_SCALAR, std::nullopt);
    EXPECT_EQ(crypto::public_point(key), KNOWN_POINT);
}
#endif

struct ScalarCase {
    const char *name;
    const char *scalar;
    PublicPoint point;  // the scalar's own point where there is one
    bool accepted;
};

void PrintTo(const ScalarCase &c, std::ostream *out) { *out << c.name; }

class ImportScalar : public testing::TestWithParam<ScalarCase> {};

// The range check and the import must agree on every row. An accepted scalar must also lead to its
// own point, so that a wrong reading of the scalar's bytes shows up.
TEST_P(ImportScalar, AcceptsOneToOrderLessOne) {
    const auto scalar = array_of<32>(GetParam().scalar);
    EXPECT_EQ(crypto::is_p256_private_scalar(scalar), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(crypto::public_point(crypto::import_p256_key(scalar, GetParam().point)), GetParam().point);
        return;
    }
    try {
        crypto::import_p256_key(scalar, GetParam().point);
        ADD_FAILURE() << "scalar imported";
    } catch (const std::invalid_argument &error) {
        // The text is checked because refused rows carry GENERATOR, which does not belong to their
        // scalars. A refusal of the point would throw the same type, so only the message shows
        // that the scalar was the reason.
        EXPECT_NE(std::string(error.what()).find("scalar"), std::string::npos) << error.what();
    }
}

// The rows sit on both sides of each limit: 0 is refused and 1 accepted, then n - 1, ending in 50,
// is accepted, while n, ending in 51, and n + 1 are refused.
INSTANTIATE_TEST_SUITE_P(
    Range, ImportScalar,
    testing::Values(
        ScalarCase{"zero", "0000000000000000000000000000000000000000000000000000000000000000", GENERATOR, false},
        ScalarCase{"one", "0000000000000000000000000000000000000000000000000000000000000001", GENERATOR, true},
        ScalarCase{"order_less_one", "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550",
                   MINUS_GENERATOR, true},
        ScalarCase{"order", ORDER, GENERATOR, false},
        ScalarCase{"order_plus_one", "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632552", GENERATOR,
                   false},
        ScalarCase{"all_ones", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", GENERATOR, false}),
    [](const testing::TestParamInfo<ScalarCase> &info) { return std::string(info.param.name); });

// Three kinds of wrong point are tried against one good scalar: two valid points of other keys,
// and one that is not on the curve.
TEST(ImportedKey, RefusesAPointThatIsNotTheScalars) {
    PublicPoint off_curve = KNOWN_POINT;
    // Flips the lowest bit of y, turning the last byte 0x99 into 0x98. An x has just two y values
    // on the curve, y and p - y, and the changed value is neither.
    off_curve.y[31] ^= 1;
    for (const PublicPoint &wrong : {GENERATOR, MINUS_GENERATOR, off_curve}) {
        EXPECT_THROW(crypto::import_p256_key(KNOWN_SCALAR, wrong), std::invalid_argument);
    }
}

// A default-constructed key holds no key material. Each function that reads one must throw instead
// of passing an empty handle on to the host library.
TEST(EmptyKey, IsRefusedByEveryKeyFunction) {
    const crypto::PrivateKey none;
    EXPECT_THROW(crypto::public_point(none), std::invalid_argument);
    EXPECT_THROW(crypto::private_scalar(none), std::invalid_argument);
    EXPECT_THROW(crypto::sign_es256(none, {1, 2, 3}), std::invalid_argument);
}

// RFC 6979's signatures of the known key, brought to DER by our encoder.
TEST(KnownSignature, VerifiesInDerForItsMessageOnly) {
    // The input is r and then s, 32 bytes each. In this one both start with the top bit set (EF
    // and F7), so each gains a zero byte and the DER form has 72 bytes. In the next, s starts with
    // 01 and the form has 71.
    const ByteString sample = crypto::der_ecdsa_signature(
        array_of<64>("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
                     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"));
    const ByteString test = crypto::der_ecdsa_signature(
        array_of<64>("F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
                     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"));
    EXPECT_TRUE(es256_verifies(KNOWN_POINT, text_bytes("sample"), sample));
    EXPECT_TRUE(es256_verifies(KNOWN_POINT, text_bytes("test"), test));
    EXPECT_FALSE(es256_verifies(KNOWN_POINT, text_bytes("test"), sample));
}

struct DerCase {
    const char *name;
    ByteString r, s, der;
};

void PrintTo(const DerCase &c, std::ostream *out) { *out << c.name; }

ByteString repeated(std::uint8_t value, std::size_t count) { return ByteString(count, value); }

class DerSignature : public testing::TestWithParam<DerCase> {};

// Each row is checked twice, against bytes written by hand and against the host library's encoder.
// A mistake in a row therefore shows as a disagreement between the two expectations.
TEST_P(DerSignature, IsTheMinimalEncoding) {
    std::array<std::uint8_t, 64> r_then_s{};
    // These must stop the test: the copies below take their length from the row, and a longer
    // value would write past the 64-byte array.
    ASSERT_EQ(GetParam().r.size(), 32u);
    ASSERT_EQ(GetParam().s.size(), 32u);
    std::copy(GetParam().r.begin(), GetParam().r.end(), r_then_s.begin());
    std::copy(GetParam().s.begin(), GetParam().s.end(), r_then_s.begin() + 32);
    EXPECT_EQ(crypto::der_ecdsa_signature(r_then_s), GetParam().der);
    EXPECT_EQ(signature_check::host_der_signature(r_then_s), GetParam().der) << "the host library disagrees";
}

// R starts with 01 and S with 21, neither zero nor with the top bit set. Both are encoded
// unchanged in 32 bytes, which leaves the other value of a row as the only thing that varies.
const ByteString R = bytes("0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20");
const ByteString S = bytes("2122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40");

// The second byte of each form is the sum of its parts: 0x44 is 2 + 32 twice, 0x46 is 2 + 33
// twice, and 0x43 is 2 + 31 and 2 + 32. A leading zero goes unless the next byte has its top bit
// set: 00 7F becomes 7F, but 00 80 stays, since 80 alone would read as negative.
INSTANTIATE_TEST_SUITE_P(
    Table, DerSignature,
    testing::Values(
        DerCase{"full_length", R, S, concat(concat(concat(bytes("30 44 02 20"), R), bytes("02 20")), S)},
        DerCase{"high_bits_get_a_zero_byte", concat(bytes("80"), repeated(0x11, 31)), repeated(0xFF, 32),
                concat(concat(concat(bytes("30 46 02 21 00 80"), repeated(0x11, 31)), bytes("02 21 00")),
                       repeated(0xFF, 32))},
        DerCase{"leading_zero_dropped", concat(bytes("00 7F"), repeated(0x22, 30)), S,
                concat(concat(concat(bytes("30 43 02 1F 7F"), repeated(0x22, 30)), bytes("02 20")), S)},
        DerCase{"leading_zero_kept_before_a_high_bit", R, concat(bytes("00 80"), repeated(0x33, 30)),
                concat(concat(concat(bytes("30 44 02 20"), R), bytes("02 20 00 80")), repeated(0x33, 30))},
        DerCase{"many_leading_zeros", concat(repeated(0, 28), bytes("01020304")), concat(repeated(0, 31), bytes("80")),
                bytes("30 0A 02 04 01020304 02 02 0080")},
        DerCase{"zero", repeated(0, 32), repeated(0, 32), bytes("30 06 02 01 00 02 01 00")}),
    [](const testing::TestParamInfo<DerCase> &info) { return std::string(info.param.name); });

}  // namespace
