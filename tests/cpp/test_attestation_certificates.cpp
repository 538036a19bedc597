// The attestation certificates as the template writes them on this host, read
// back element by element: the root signs itself and the attestation
// certificate, the fields packed attestation requires are where a relying
// party looks for them, and the root of one key keeps its name and serial.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "authenticator/attestation_certificates.h"
#include "tests/cpp/hex.h"
#include "tests/cpp/signature_check.h"

namespace {

namespace crypto = winplat::authenticator;
using crypto::ByteString;
using test_hex::bytes;

// One DER element: its tag, the whole encoding and its content.
struct Element {
    std::uint8_t tag;
    // For the bytes 02 01 05 this is all three, while content is just the 05. Comparisons and
    // signatures need the whole; descending a level needs the content.
    ByteString whole;
    ByteString content;
};

// The elements of a constructed element's content, in order.
std::vector<Element> children(const ByteString &content) {
    std::vector<Element> out;
    std::size_t at = 0;
    while (at < content.size()) {
        // Every element needs at least a tag byte and a length byte. Tags are taken as one byte,
        // so multi-byte tags are outside what this reader handles.
        if (at + 2 > content.size()) throw std::runtime_error("truncated header");
        const std::uint8_t tag = content[at];
        std::size_t length = content[at + 1];
        std::size_t header = 2;
        // In the long form the low seven bits count the length bytes that follow. For 82 01 2C
        // there are 2 digits, the length becomes 1 << 8 | 0x2C = 300 and the header is 4 bytes. If
        // the digits run past the end, at() throws.
        if (length & 0x80) {
            const std::size_t digits = length & 0x7F;
            length = 0;
            for (std::size_t i = 0; i < digits; ++i) length = length << 8 | content.at(at + 2 + i);
            header += digits;
        }
        if (at + header + length > content.size()) throw std::runtime_error("truncated content");
        out.push_back(Element{tag, ByteString(content.begin() + at, content.begin() + at + header + length),
                              ByteString(content.begin() + at + header, content.begin() + at + header + length)});
        at += header + length;
    }
    return out;
}

struct Certificate {
    std::vector<Element> to_be_signed;  // the TBSCertificate's fields
    ByteString signed_bytes;            // the TBSCertificate as signed
    ByteString signature;               // DER ECDSA, the BIT STRING's bits
};

// A certificate is one sequence of three parts: the signed fields, the algorithm and the
// signature. The expectations record a wrong count without stopping, so it is at() that ends the
// parse, by throwing, when a part is missing.
Certificate parse(const ByteString &der) {
    const std::vector<Element> top = children(der);
    EXPECT_EQ(top.size(), 1u);
    const std::vector<Element> parts = children(top.at(0).content);
    EXPECT_EQ(parts.size(), 3u);
    Certificate out;
    // The signature covers the encoded element with its tag and length, so the whole is kept,
    // while the fields come from its content.
    out.signed_bytes = parts.at(0).whole;
    out.to_be_signed = children(parts.at(0).content);
    out.signature = ByteString(parts.at(2).content.begin() + 1, parts.at(2).content.end());  // after "no unused bits"
    return out;
}

// A plain byte search: it shows that the needle occurs somewhere, not at which nesting level.
// Patterns therefore carry their own tags and lengths to make a chance match unlikely.
bool holds(const ByteString &haystack, const ByteString &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// TBSCertificate: [0] version, serial, signature algorithm, issuer, validity, subject, key, [3] extensions.
enum Field { VERSION, SERIAL, ALGORITHM, ISSUER, VALIDITY, SUBJECT, KEY, EXTENSIONS };

const std::array<std::uint8_t, 16> AAGUID = {'w', 'i', 'n', 'p', 'l', 'a', 't', '-',
                                             'a', 'u', 't', 'h', 'n', '-', '0', '1'};

TEST(AttestationCertificates, TheRootSignsItselfAndTheAttestationCertificate) {
    const crypto::PrivateKey root_key = crypto::generate_p256_key();
    const crypto::PrivateKey attestation_key = crypto::generate_p256_key();
    const Certificate root = parse(crypto::attestation_root_certificate(root_key));
    // The leaf is issued from the public half of its own key; the private key passed in is the
    // root's, which signs.
    const Certificate leaf =
        parse(crypto::attestation_certificate(crypto::public_point(attestation_key), AAGUID, "device 1", root_key));
    const crypto::PublicPoint root_point = crypto::public_point(root_key);
    EXPECT_TRUE(signature_check::es256_verifies(root_point, root.signed_bytes, root.signature));
    EXPECT_TRUE(signature_check::es256_verifies(root_point, leaf.signed_bytes, leaf.signature));
    // The negative check rules out a leaf signed with its own key, and also a verifier that
    // accepts everything.
    EXPECT_FALSE(signature_check::es256_verifies(crypto::public_point(attestation_key), leaf.signed_bytes,
                                                 leaf.signature));
    // Names are compared as whole encodings, as relying parties link a certificate to its issuer
    // by matching these bytes.
    EXPECT_EQ(leaf.to_be_signed.at(ISSUER).whole, root.to_be_signed.at(SUBJECT).whole);
    EXPECT_EQ(root.to_be_signed.at(ISSUER).whole, root.to_be_signed.at(SUBJECT).whole);
}

TEST(AttestationCertificates, TheAttestationCertificateHasWhatPackedAttestationRequires) {
    const crypto::PrivateKey root_key = crypto::generate_p256_key();
    const crypto::PrivateKey attestation_key = crypto::generate_p256_key();
    const Certificate leaf =
        parse(crypto::attestation_certificate(crypto::public_point(attestation_key), AAGUID, "device 1", root_key));
    // An assertion and not an expectation, because the unchecked [] indexing below relies on all
    // eight fields being there.
    ASSERT_EQ(leaf.to_be_signed.size(), 8u);
    EXPECT_EQ(leaf.to_be_signed[VERSION].whole, bytes("A0 03 02 01 02"));  // v3
    // A sequence of 10 bytes holding only the 8-byte object identifier of ECDSA with SHA-256; this
    // algorithm takes no parameters field.
    EXPECT_EQ(leaf.to_be_signed[ALGORITHM].whole, bytes("30 0A 06 08 2A 86 48 CE 3D 04 03 02"));
    // OU "Authenticator Attestation", a UTF8String.
    EXPECT_TRUE(holds(leaf.to_be_signed[SUBJECT].content,
                      test_hex::concat(bytes("06 03 55 04 0B 0C 19"), ByteString({'A', 'u', 't', 'h', 'e', 'n', 't', 'i',
                                                                                  'c', 'a', 't', 'o', 'r', ' ', 'A', 't',
                                                                                  't', 'e', 's', 't', 'a', 't', 'i', 'o',
                                                                                  'n'}))));
    // Lengths in the patterns below nest, so changing one part means recounting its parents. In
    // the AAGUID extension, 16 bytes (10) plus a 2-byte header give 18 (12); with that string's
    // own 2-byte header and the 13-byte identifier, the sequence is 33 (21).
    const ByteString &extensions = leaf.to_be_signed[EXTENSIONS].content;
    // Basic constraints, critical, CA false (DER leaves the default out).
    EXPECT_TRUE(holds(extensions, bytes("30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00")));
    // id-fido-gen-ce-aaguid, not critical: an OCTET STRING of the AAGUID inside the extension's value.
    EXPECT_TRUE(holds(extensions, test_hex::concat(bytes("30 21 06 0B 2B 06 01 04 01 82 E5 1C 01 01 04 04 12 04 10"),
                                                   ByteString(AAGUID.begin(), AAGUID.end()))));
    // Only X is searched for, directly behind the 04 that opens an uncompressed point.
    const crypto::PublicPoint point = crypto::public_point(attestation_key);
    EXPECT_TRUE(holds(leaf.to_be_signed[KEY].content, test_hex::concat(bytes("04"), ByteString(point.x.begin(),
                                                                                                point.x.end()))));
}

TEST(AttestationCertificates, TheRootOfOneKeyKeepsItsNameSerialAndDates) {
    const crypto::PrivateKey root_key = crypto::generate_p256_key();
    const Certificate first = parse(crypto::attestation_root_certificate(root_key));
    const Certificate again = parse(crypto::attestation_root_certificate(root_key));
    // The signatures are left out of the comparison, since ECDSA may give a different one for each
    // signing. A mismatch prints the field's index, such as 1 for the serial.
    for (Field field : {SERIAL, SUBJECT, VALIDITY, KEY, EXTENSIONS}) {
        EXPECT_EQ(first.to_be_signed.at(field).whole, again.to_be_signed.at(field).whole) << field;
    }
    // The same extension as in the leaf but with CA true. The inner sequence has 3 bytes, just the
    // boolean, so there is no path length limit.
    EXPECT_TRUE(holds(first.to_be_signed.at(EXTENSIONS).content, bytes("30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF")));
    const Certificate another = parse(crypto::attestation_root_certificate(crypto::generate_p256_key()));
    EXPECT_NE(first.to_be_signed.at(SERIAL).whole, another.to_be_signed.at(SERIAL).whole);
    // Serials are positive and 16 bytes long.
    EXPECT_EQ(first.to_be_signed.at(SERIAL).content.size(), 16u);
    // The two top bits must be 01, so the first byte lies between 40 and 7F. A clear top bit keeps
    // the DER integer positive without an extra zero byte, and the set bit below it prevents a
    // leading zero that DER would drop; together they hold the length at 16.
    EXPECT_EQ(first.to_be_signed.at(SERIAL).content[0] & 0xC0, 0x40);
}

TEST(AttestationCertificates, PemIsBase64InLinesOf64) {
    // FB repeated encodes to "+/v7", which uses both characters that differ in the URL-safe
    // alphabet. 100 bytes are 33 groups of three and one byte over, so 136 characters: two lines
    // of 64 and a last one of 8, ending in the padded "+w==".
    const ByteString der(100, 0xFB);
    const std::string pem = crypto::certificate_pem(der);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n+/v7", 0), 0u);
    // The newlines on both sides pin the width: 16 groups of 4 characters and nothing more.
    EXPECT_NE(pem.find("\n+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7\n"), std::string::npos);
    EXPECT_NE(pem.find("+w==\n-----END CERTIFICATE-----\n"), std::string::npos);
}

}  // namespace
