// What both crypto backends share about P-256 ECDSA: the range of private
// scalars, and the ASN.1 DER form of a signature, which CNG does not give.
#pragma once

#include <array>
#include <cstdint>

#include "authenticator/crypto.h"

namespace winplat::authenticator {

// Whether a big-endian scalar is a P-256 private key: 1 to the group order n - 1.
bool is_p256_private_scalar(const std::array<std::uint8_t, 32> &scalar);

// r then s, each 32 bytes big-endian, as DER's SEQUENCE { INTEGER r, INTEGER s }.
ByteString der_ecdsa_signature(const std::array<std::uint8_t, 64> &r_then_s);

}  // namespace winplat::authenticator
