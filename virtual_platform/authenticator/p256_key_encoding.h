// P-256 private keys as tests exchange them with the virtual authenticator:
// PKCS#8 DER (and SEC1 ECPrivateKey DER, which PKCS#8 wraps). Byte work only;
// making, checking and using the key is the crypto backend's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "authenticator/crypto.h"

namespace winplat::authenticator {

struct P256KeyMaterial {
    std::array<std::uint8_t, 32> scalar{};     // big-endian, 0 < d < n
    std::optional<PublicPoint> public_point;  // when the encoding carries one
};

// A PKCS#8 PrivateKeyInfo (or RFC 5958 OneAsymmetricKey) of an
// id-ecPublicKey key on prime256v1, or a SEC1 ECPrivateKey naming that curve.
// Throws std::invalid_argument saying what is wrong with anything else.
P256KeyMaterial decode_p256_private_key(const ByteString &der);

// The PKCS#8 PrivateKeyInfo that OpenSSL and `cryptography` write for a
// P-256 key: an ECPrivateKey of version 1 with the public key and no curve
// inside (the algorithm names it), 138 bytes.
ByteString encode_p256_pkcs8(const std::array<std::uint8_t, 32> &scalar, const PublicPoint &point);

}  // namespace winplat::authenticator
