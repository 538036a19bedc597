/*
 * Builds X.509 v3 certificates for packed attestation directly in DER: a self-signed P-256 root
 * and the attestation certificates it issues. Small helpers encode names, keys and extensions,
 * to_be_signed() assembles them in the order the standard fixes, and signed_certificate() signs
 * exactly those bytes with the root's key. Both kinds share the issuer name and validity period,
 * and they differ in serial, subject and extensions. The result can also be written as PEM.
 */
#include "authenticator/attestation_certificates.h"

#include <algorithm>

#include "authenticator/der_writer.h"

namespace winplat::authenticator {
namespace {

using der::Encoded;

const char *const ORGANIZATION = "quillet-webauthn";
const char *const COUNTRY = "US";
const char *const ROOT_NAME = "quillet-webauthn test attestation root";
// Fixed, so that a root made again from the same key names the same period.
const char *const NOT_BEFORE = "250101000000Z";
// UTCTime has two-digit years, and X.509 reads 00 to 49 as 20xx and 50 to 99 as 19xx, so "49" is
// 2049 while "50" would be 1950.
const char *const NOT_AFTER = "491231235959Z";  // UTCTime's last year

Encoded ecdsa_with_sha256() { return der::sequence({der::oid({1, 2, 840, 10045, 4, 3, 2})}); }

// One relative distinguished name: a SET holding a single type and value pair.
Encoded attribute(std::initializer_list<std::uint32_t> type, Encoded value) {
    return der::set({der::sequence({der::oid(type), std::move(value)})});
}

Encoded name(const char *common_name, const char *organizational_unit) {
    Encoded country = attribute({2, 5, 4, 6}, der::printable_string(COUNTRY));
    Encoded organization = attribute({2, 5, 4, 10}, der::utf8_string(ORGANIZATION));
    Encoded common = attribute({2, 5, 4, 3}, der::utf8_string(common_name));
    if (organizational_unit == nullptr) return der::sequence({country, organization, common});
    return der::sequence({country, organization, attribute({2, 5, 4, 11}, der::utf8_string(organizational_unit)),
                          common});
}

// Used both as the root's subject and as the issuer of each certificate, so the two encode to the
// same bytes and a verifier can chain them.
Encoded root_name() { return name(ROOT_NAME, nullptr); }

Encoded point_bits(const PublicPoint &point) {
    // The prefix is followed by x and then y: 1 + 32 + 32 = 65 bytes for P-256.
    Encoded bits = {0x04};  // uncompressed
    bits.insert(bits.end(), point.x.begin(), point.x.end());
    bits.insert(bits.end(), point.y.begin(), point.y.end());
    return bits;
}

Encoded subject_public_key_info(const PublicPoint &point) {
    return der::sequence({der::sequence({der::oid({1, 2, 840, 10045, 2, 1}), der::oid({1, 2, 840, 10045, 3, 1, 7})}),
                          der::bit_string(point_bits(point))});
}

// RFC 7093's first method: the leftmost 160 bits of SHA-256 of the key's bits.
Encoded key_identifier(const PublicPoint &point) {
    const Encoded bits = point_bits(point);
    const auto digest = sha256(bits.data(), bits.size());
    return Encoded(digest.begin(), digest.begin() + 20);
}

Encoded extension(std::initializer_list<std::uint32_t> id, bool critical, const Encoded &value) {
    if (!critical) return der::sequence({der::oid(id), der::octet_string(value)});  // FALSE is DER's default
    return der::sequence({der::oid(id), der::boolean(true), der::octet_string(value)});
}

Encoded basic_constraints(bool ca) {
    // cA is FALSE by default and DER omits defaults, so a certificate that is no authority gets an
    // empty sequence.
    return extension({2, 5, 29, 19}, true, ca ? der::sequence({der::boolean(true)}) : der::sequence({}));
}

// keyUsage bits, first bit most significant: digitalSignature (0), keyCertSign (5), cRLSign (6).
Encoded key_usage(std::uint8_t bits, std::uint8_t unused) {
    // `unused` counts the trailing bits that do not belong to the value, which DER requires to be
    // trimmed. 0x06 is 00000110, bits 5 and 6 with 1 unused; 0x80 is bit 0 with 7 unused.
    return extension({2, 5, 29, 15}, true, der::bit_string(Encoded{bits}, unused));
}

Encoded subject_key_identifier(const PublicPoint &point) {
    return extension({2, 5, 29, 14}, false, der::octet_string(key_identifier(point)));
}

Encoded authority_key_identifier(const PublicPoint &issuer) {
    // Computed from the issuer's public key in the same way as the root's own subject key
    // identifier, so the two match.
    return extension({2, 5, 29, 35}, false, der::sequence({der::implicit_primitive(0, key_identifier(issuer))}));
}

Encoded fido_aaguid(const std::array<std::uint8_t, 16> &aaguid) {
    // extension() adds an octet string of its own around this one, so the 16 bytes end up wrapped
    // twice, as the FIDO extension requires.
    return extension({1, 3, 6, 1, 4, 1, 45724, 1, 1, 4}, false,
                     der::octet_string(Encoded(aaguid.begin(), aaguid.end())));
}

Encoded positive_serial(std::array<std::uint8_t, 16> serial) {
    // Clearing the top bit keeps the DER integer positive, and setting the next keeps the first
    // byte from being zero, which would shorten it. 0x9A becomes 0x1A and then 0x5A; 0x00 becomes
    // 0x40.
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7F) | 0x40);  // positive, 16 bytes long
    return der::integer(serial.data(), serial.size());
}

Encoded signed_certificate(const Encoded &to_be_signed, const PrivateKey &issuer_key) {
    const ByteString signature = sign_es256(issuer_key, to_be_signed);
    // The algorithm here must equal the one inside the signed part, so both come from
    // ecdsa_with_sha256().
    return der::sequence({to_be_signed, ecdsa_with_sha256(), der::bit_string(signature)});
}

Encoded to_be_signed(const Encoded &serial, const Encoded &subject, const PublicPoint &subject_key,
                     const Encoded &extensions) {
    // Version numbers count from zero, so 2 means v3, which extensions need. The caller passes the
    // extensions merely concatenated; they get their SEQUENCE (0x30) here.
    return der::sequence({der::explicit_tag(0, der::integer(2u)), serial, ecdsa_with_sha256(), root_name(),
                          der::sequence({der::utc_time(NOT_BEFORE), der::utc_time(NOT_AFTER)}), subject,
                          subject_public_key_info(subject_key), der::explicit_tag(3, der::element(0x30, extensions))});
}

}  // namespace

ByteString attestation_root_certificate(const PrivateKey &root_key) {
    const PublicPoint point = public_point(root_key);
    const Encoded bits = point_bits(point);
    // The root's serial comes from its public key, the first 16 bytes of the SHA-256, so a root
    // made again from the same key carries the same serial.
    const auto digest = sha256(bits.data(), bits.size());
    std::array<std::uint8_t, 16> serial{};
    std::copy(digest.begin(), digest.begin() + serial.size(), serial.begin());
    const Encoded extensions = der::concatenated(
        {basic_constraints(true), key_usage(0x06, 1), subject_key_identifier(point)});
    return signed_certificate(to_be_signed(positive_serial(serial), root_name(), point, extensions), root_key);
}

ByteString attestation_certificate(const PublicPoint &attestation_key, const std::array<std::uint8_t, 16> &aaguid,
                                   const std::string &common_name, const PrivateKey &root_key) {
    std::array<std::uint8_t, 16> serial{};
    // Random, so that certificates issued under one root get different serials, even for the same
    // authenticator.
    random_bytes(serial.data(), serial.size());
    const Encoded extensions =
        der::concatenated({basic_constraints(false), key_usage(0x80, 7), subject_key_identifier(attestation_key),
                           authority_key_identifier(public_point(root_key)), fido_aaguid(aaguid)});
    const Encoded subject = name(common_name.c_str(), "Authenticator Attestation");
    return signed_certificate(to_be_signed(positive_serial(serial), subject, attestation_key, extensions), root_key);
}

std::string certificate_pem(const ByteString &der) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::size_t left = der.size() - i;
        // Packs up to three bytes into 24 bits, with zeros for absent ones, which become '='
        // below. A single last byte 0x4D yields the six-bit values 19 and 16, so "TQ==".
        const std::uint32_t group = (std::uint32_t{der[i]} << 16) | (left > 1 ? std::uint32_t{der[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{der[i + 2]} : 0);
        base64 += ALPHABET[(group >> 18) & 0x3F];
        base64 += ALPHABET[(group >> 12) & 0x3F];
        base64 += left > 1 ? ALPHABET[(group >> 6) & 0x3F] : '=';
        base64 += left > 2 ? ALPHABET[group & 0x3F] : '=';
    }
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // PEM lines hold 64 characters and the last may be shorter. Empty input adds no line between
    // the two markers.
    for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace winplat::authenticator
