// The authenticator's cryptography, on OpenSSL 3's EVP interfaces: P-256 key
// pairs, ECDSA/SHA-256 signatures (ASN.1 DER), SHA-256 and random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace winplat::authenticator {

using ByteString = std::vector<std::uint8_t>;

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// The public point's affine coordinates, each 32 bytes big-endian.
struct PublicPoint {
    std::array<std::uint8_t, 32> x{};
    std::array<std::uint8_t, 32> y{};
};

// Each throws std::runtime_error when OpenSSL fails.
PrivateKey generate_p256_key();
PublicPoint public_point(EVP_PKEY *key);
ByteString sign_es256(EVP_PKEY *key, const ByteString &message);
std::array<std::uint8_t, 32> sha256(const void *data, std::size_t size);
void random_bytes(void *out, std::size_t size);

}  // namespace winplat::authenticator
