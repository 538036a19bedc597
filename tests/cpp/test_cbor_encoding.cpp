// The CBOR structures a registration returns, byte for byte: the shortest
// headers and the canonical key order that relying parties re-encode to.
#include <gtest/gtest.h>

#include <numeric>

#include "authenticator/cbor_encoding.h"
#include "tests/cpp/hex.h"

namespace {

using test_hex::bytes;
using test_hex::concat;
using winplat::authenticator::ByteString;

ByteString counting(std::size_t size, std::uint8_t first) {
    ByteString out(size);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST(CborEncoding, CoseKeyIsTheFiveCanonicalEntries) {
    winplat::authenticator::PublicPoint point;
    std::iota(point.x.begin(), point.x.end(), std::uint8_t{0x00});
    std::iota(point.y.begin(), point.y.end(), std::uint8_t{0x80});
    const ByteString expected = concat(concat(concat(bytes("A5 01 02 03 26 20 01 21 58 20"), counting(32, 0x00)),
                                              bytes("22 58 20")),
                                       counting(32, 0x80));
    EXPECT_EQ(winplat::authenticator::cose_es256_key(point), expected);
    EXPECT_EQ(expected.size(), 77u);
}

// {"alg": -7, "sig": signature}, the signature's length in its shortest header.
ByteString statement(const ByteString &signature_header, const ByteString &signature) {
    return concat(concat(bytes("A2 63 616C67 26 63 736967"), signature_header), signature);
}

struct StatementCase {
    std::size_t signature_size;
    const char *signature_header;
};

class PackedStatement : public testing::TestWithParam<StatementCase> {};

TEST_P(PackedStatement, HoldsAlgorithmAndSignature) {
    const ByteString signature = counting(GetParam().signature_size, 0x30);
    EXPECT_EQ(winplat::authenticator::packed_attestation_statement(signature),
              statement(bytes(GetParam().signature_header), signature));
}

// DER signatures of P-256 are 8 to 72 bytes; the edges of the header forms too.
INSTANTIATE_TEST_SUITE_P(SignatureSizes, PackedStatement,
                         testing::Values(StatementCase{0, "40"}, StatementCase{23, "57"}, StatementCase{24, "58 18"},
                                         StatementCase{71, "58 47"}, StatementCase{72, "58 48"}),
                         [](const auto &info) { return std::to_string(info.param.signature_size) + "_bytes"; });

struct ObjectCase {
    std::size_t authenticator_data_size;
    const char *authenticator_data_header;
};

class PackedObject : public testing::TestWithParam<ObjectCase> {};

TEST_P(PackedObject, HoldsFormatStatementAndDataInCanonicalOrder) {
    const ByteString signature = counting(71, 0x30);
    const ByteString data = counting(GetParam().authenticator_data_size, 0x01);
    // "fmt" (4 bytes encoded) before "attStmt" (8) before "authData" (9): by length first.
    const ByteString expected =
        concat(concat(concat(concat(bytes("A3 63 666D74 66 7061636B6564 67 61747453746D74"),
                                    statement(bytes("58 47"), signature)),
                             bytes("68 6175746844617461")),
                      bytes(GetParam().authenticator_data_header)),
               data);
    EXPECT_EQ(winplat::authenticator::packed_attestation_object(
                  winplat::authenticator::packed_attestation_statement(signature), data),
              expected);
}

// A registration's data is 164 bytes with a 32-byte id; longer ids cross 255.
INSTANTIATE_TEST_SUITE_P(DataSizes, PackedObject,
                         testing::Values(ObjectCase{164, "58 A4"}, ObjectCase{255, "58 FF"},
                                         ObjectCase{256, "59 0100"}, ObjectCase{1200, "59 04B0"}),
                         [](const auto &info) {
                             return std::to_string(info.param.authenticator_data_size) + "_bytes";
                         });

}  // namespace
