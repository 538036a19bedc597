/*
 * Turns a P-256 private key in DER into a scalar and an optional public point, and writes such a
 * pair back as PKCS#8. Decoding looks at the field after the version to choose the SEC1 or the
 * PKCS#8 reader, and the PKCS#8 reader passes its inner octet string on to the SEC1 one. Nested
 * DerReaders each walk the contents that the level above returned, and both readers refuse
 * leftover bytes at each level. Whether the point belongs to the scalar is not checked here but
 * when the key is imported.
 */
#include "authenticator/p256_key_encoding.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "authenticator/der_writer.h"

namespace winplat::authenticator {
namespace {

constexpr std::uint8_t TAG_INTEGER = 0x02;
constexpr std::uint8_t TAG_BIT_STRING = 0x03;
constexpr std::uint8_t TAG_OCTET_STRING = 0x04;
constexpr std::uint8_t TAG_OID = 0x06;
constexpr std::uint8_t TAG_SEQUENCE = 0x30;
constexpr std::uint8_t TAG_CONTEXT_0 = 0xA0;  // constructed [0]
constexpr std::uint8_t TAG_CONTEXT_1 = 0xA1;  // constructed [1]
constexpr std::uint8_t TAG_IMPLICIT_1 = 0x81; // primitive [1]

// 1.2.840.10045.2.1 and 1.2.840.10045.3.1.7, encoded.
const ByteString OID_EC_PUBLIC_KEY = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const ByteString OID_PRIME256V1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The group order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> ORDER = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

[[noreturn]] void refuse(const std::string &why) { throw std::invalid_argument("private key: " + why); }

// A view into the caller's DER bytes, which it does not own: they must outlive it and the spans
// read from it.
struct Span {
    const std::uint8_t *data;
    std::size_t size;
    ByteString bytes() const { return ByteString(data, data + size); }
};

// Reads DER elements one after another from a span; lengths in the short
// form or the long form with one or two bytes, as small keys need.
class DerReader {
public:
    explicit DerReader(Span span) : data_(span.data), size_(span.size) {}

    bool done() const { return offset_ == size_; }
    // False at the end of the data too, so callers can test for an optional field without checking
    // done() first.
    bool next_is(std::uint8_t tag) const { return offset_ < size_ && data_[offset_] == tag; }

    // Consumes one element and returns its contents without tag and length. A length byte below
    // 0x80 is the length itself; otherwise its low seven bits count the length bytes that follow,
    // high byte first: 0x82 0x01 0x00 gives 256.
    Span read(std::uint8_t tag, const char *what) {
        if (!next_is(tag)) refuse(std::string("expected ") + what);
        ++offset_;
        std::size_t length = take_byte(what);
        if (length & 0x80) {
            const std::size_t length_bytes = length & 0x7F;
            // Zero length bytes is BER's indefinite form, which DER does not have. With two at
            // most, a length stays within 65535.
            if (length_bytes == 0 || length_bytes > 2) refuse(std::string("unsupported length of ") + what);
            length = 0;
            for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | take_byte(what);
        }
        // Compared with what is left rather than by adding to offset_, which never passes size_,
        // so the subtraction cannot wrap.
        if (length > size_ - offset_) refuse(std::string("truncated ") + what);
        Span contents{data_ + offset_, length};
        offset_ += length;
        return contents;
    }

    void expect_done(const char *what) const {
        if (!done()) refuse(std::string("unexpected data after ") + what);
    }

private:
    std::size_t take_byte(const char *what) {
        if (offset_ >= size_) refuse(std::string("truncated ") + what);
        return data_[offset_++];
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

bool equals(Span span, const ByteString &expected) {
    return span.size == expected.size() && std::equal(expected.begin(), expected.end(), span.data);
}

// Accepts one content byte up to 0x7F; from 0x80 on, a one-byte DER INTEGER would be negative.
int small_integer(Span span, const char *what) {
    if (span.size != 1 || span.data[0] > 0x7F) refuse(std::string("unexpected ") + what);
    return span.data[0];
}

void require_p256(Span curve) {
    if (!equals(curve, OID_PRIME256V1)) refuse("not a P-256 (prime256v1) key");
}

// 0x04, x, y: the uncompressed form, the one WebAuthn and the key encodings use.
PublicPoint read_public_point(Span bit_string) {
    // 66 bytes are the BIT STRING's count of unused bits, which must be 0, the form byte 0x04, and
    // two coordinates of 32 bytes.
    if (bit_string.size != 66 || bit_string.data[0] != 0 || bit_string.data[1] != 0x04) {
        refuse("the public key must be an uncompressed P-256 point");
    }
    PublicPoint point;
    std::copy(bit_string.data + 2, bit_string.data + 34, point.x.begin());
    std::copy(bit_string.data + 34, bit_string.data + 66, point.y.begin());
    return point;
}

std::array<std::uint8_t, 32> read_scalar(Span octets) {
    // Some encoders drop leading zero bytes; none writes more than 32.
    if (octets.size == 0 || octets.size > 32) refuse("the private scalar must be 1 to 32 bytes");
    std::array<std::uint8_t, 32> scalar{};
    // Aligned to the right, so that dropped leading zeros come back: 31 bytes fill scalar[1] to
    // scalar[31] and scalar[0] stays 0.
    std::copy(octets.data, octets.data + octets.size, scalar.end() - static_cast<std::ptrdiff_t>(octets.size));
    const bool zero = std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; });
    // Both arrays are big-endian and 32 bytes long, so byte order is numeric order. The comparison
    // is strict: n itself is refused, n - 1 is the largest scalar taken.
    if (zero || !std::lexicographical_compare(scalar.begin(), scalar.end(), ORDER.begin(), ORDER.end())) {
        refuse("the private scalar is out of range for P-256");
    }
    return scalar;
}

// SEC1 ECPrivateKey; `curve_known` when a wrapping PKCS#8 named the curve.
P256KeyMaterial read_ec_private_key(Span der, bool curve_known) {
    DerReader outer(der);
    DerReader key(outer.read(TAG_SEQUENCE, "an ECPrivateKey SEQUENCE"));
    outer.expect_done("the ECPrivateKey");
    if (small_integer(key.read(TAG_INTEGER, "the ECPrivateKey version"), "ECPrivateKey version") != 1) {
        refuse("unsupported ECPrivateKey version");
    }
    P256KeyMaterial material;
    material.scalar = read_scalar(key.read(TAG_OCTET_STRING, "the private scalar"));
    if (key.next_is(TAG_CONTEXT_0)) {
        DerReader parameters(key.read(TAG_CONTEXT_0, "the curve parameters"));
        require_p256(parameters.read(TAG_OID, "a named curve"));
        parameters.expect_done("the named curve");
        curve_known = true;
    }
    // A bare SEC1 key must name its curve in [0]. Inside PKCS#8 the field may be absent, but one
    // that is there has still been held to P-256 above.
    if (!curve_known) refuse("the ECPrivateKey names no curve");
    if (key.next_is(TAG_CONTEXT_1)) {
        DerReader public_key(key.read(TAG_CONTEXT_1, "the public key"));
        material.public_point = read_public_point(public_key.read(TAG_BIT_STRING, "the public key BIT STRING"));
        public_key.expect_done("the public key");
    }
    key.expect_done("the ECPrivateKey fields");
    return material;
}

P256KeyMaterial read_pkcs8(Span der) {
    DerReader outer(der);
    DerReader info(outer.read(TAG_SEQUENCE, "a PrivateKeyInfo SEQUENCE"));
    outer.expect_done("the PrivateKeyInfo");
    const int version = small_integer(info.read(TAG_INTEGER, "the PKCS#8 version"), "PKCS#8 version");
    if (version > 1) refuse("unsupported PKCS#8 version");
    DerReader algorithm(info.read(TAG_SEQUENCE, "the key algorithm"));
    if (!equals(algorithm.read(TAG_OID, "the key algorithm"), OID_EC_PUBLIC_KEY)) {
        refuse("not an elliptic-curve key (only P-256 keys are supported)");
    }
    require_p256(algorithm.read(TAG_OID, "the curve of the key"));
    algorithm.expect_done("the key algorithm");
    P256KeyMaterial material = read_ec_private_key(info.read(TAG_OCTET_STRING, "the private key"), true);
    // The attributes are stepped over unread; they have to be consumed for the public key after
    // them to be found.
    if (info.next_is(TAG_CONTEXT_0)) info.read(TAG_CONTEXT_0, "the attributes");
    // Only version 1 may carry this field; under version 0 it stays unread and expect_done refuses
    // it. The implicit tag replaces the BIT STRING's own, so the contents have the same 66-byte
    // layout.
    if (version == 1 && info.next_is(TAG_IMPLICIT_1)) {
        const PublicPoint point = read_public_point(info.read(TAG_IMPLICIT_1, "the public key"));
        if (material.public_point && (material.public_point->x != point.x || material.public_point->y != point.y)) {
            refuse("the two public keys it carries differ");
        }
        material.public_point = point;
    }
    info.expect_done("the PrivateKeyInfo fields");
    return material;
}

}  // namespace

P256KeyMaterial decode_p256_private_key(const ByteString &der) {
    // PKCS#8 starts SEQUENCE, INTEGER version, SEQUENCE algorithm; SEC1
    // starts SEQUENCE, INTEGER 1, OCTET STRING.
    DerReader outer(Span{der.data(), der.size()});
    // This reader only peeks: the chosen function parses again from the first byte, and checks the
    // version's value and any trailing data itself.
    DerReader fields(outer.read(TAG_SEQUENCE, "a DER SEQUENCE (PKCS#8 or SEC1)"));
    fields.read(TAG_INTEGER, "a version");
    if (fields.next_is(TAG_OCTET_STRING)) return read_ec_private_key(Span{der.data(), der.size()}, false);
    return read_pkcs8(Span{der.data(), der.size()});
}

// The inner key takes 3 bytes for the version, 34 for the scalar and 70 for the tagged point, 107
// in all and 109 with its header. Outside, 3 for the version, 21 for the algorithm and 111 for the
// octet string make 135; being over 127, that needs a three-byte header, hence 138.
ByteString encode_p256_pkcs8(const std::array<std::uint8_t, 32> &scalar, const PublicPoint &point) {
    ByteString uncompressed = {0x04};
    uncompressed.insert(uncompressed.end(), point.x.begin(), point.x.end());
    uncompressed.insert(uncompressed.end(), point.y.begin(), point.y.end());
    // An ECPrivateKey of version 1: the scalar, then [1] the public key.
    const ByteString ec_key =
        der::sequence({der::integer(1u), der::octet_string(ByteString(scalar.begin(), scalar.end())),
                       der::explicit_tag(1, der::bit_string(uncompressed))});
    const ByteString algorithm =
        der::sequence({der::element(TAG_OID, OID_EC_PUBLIC_KEY), der::element(TAG_OID, OID_PRIME256V1)});
    return der::sequence({der::integer(0u), algorithm, der::octet_string(ec_key)});
}

}  // namespace winplat::authenticator
