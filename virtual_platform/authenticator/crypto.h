// The authenticator's cryptography: P-256 key pairs, ECDSA/SHA-256 signatures
// in ASN.1 DER (what WebAuthn requires), SHA-256 and random bytes, and what
// the extensions need: HMAC-SHA-256, HKDF-SHA-256 and AES-256-CBC. One backend
// per host: crypto_openssl.cpp (OpenSSL 3) and crypto_cng.cpp (Windows CNG).
//
// Failures of the backend throw std::runtime_error; input it refuses throws
// std::invalid_argument.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace winplat::authenticator {

using ByteString = std::vector<std::uint8_t>;

// The public point's affine coordinates, each 32 bytes big-endian.
struct PublicPoint {
    std::array<std::uint8_t, 32> x{};
    std::array<std::uint8_t, 32> y{};
};

inline bool operator==(const PublicPoint &a, const PublicPoint &b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const PublicPoint &a, const PublicPoint &b) { return !(a == b); }

// A P-256 key pair together with what its backend keeps ready for signing
// with it; defined by each backend. A key is used by one thread at a time.
struct KeyPair;
struct KeyPairDeleter {
    void operator()(KeyPair *key) const noexcept;
};
using PrivateKey = std::unique_ptr<KeyPair, KeyPairDeleter>;

PrivateKey generate_p256_key();

// The key pair of a big-endian private scalar (1 to n - 1). OpenSSL derives
// the public point when it is absent; CNG needs it. A point that does not
// belong to the scalar is refused.
PrivateKey import_p256_key(const std::array<std::uint8_t, 32> &scalar, const std::optional<PublicPoint> &point);

std::array<std::uint8_t, 32> private_scalar(const PrivateKey &key);
PublicPoint public_point(const PrivateKey &key);

// ECDSA with SHA-256 over the message, as an ASN.1 DER signature.
ByteString sign_es256(const PrivateKey &key, const ByteString &message);

std::array<std::uint8_t, 32> sha256(const void *data, std::size_t size);
void random_bytes(void *out, std::size_t size);

// HMAC-SHA-256 of the data under the key (any length).
std::array<std::uint8_t, 32> hmac_sha256(const ByteString &key, const void *data, std::size_t size);

// HKDF-SHA-256 (extract with the salt, then expand with the info) to
// `length` bytes, at most 255 * 32.
ByteString hkdf_sha256(const ByteString &input_key, const ByteString &salt, const ByteString &info,
                       std::size_t length);

// AES-256-CBC without padding: the plaintext is whole 16-byte blocks.
ByteString aes256_cbc_encrypt(const std::array<std::uint8_t, 32> &key, const std::array<std::uint8_t, 16> &iv,
                              const ByteString &plaintext);

}  // namespace winplat::authenticator
