// The authenticator's cryptography: P-256 key pairs, ECDSA/SHA-256 signatures
// in ASN.1 DER (what WebAuthn requires), SHA-256 and random bytes. One backend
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

}  // namespace winplat::authenticator
