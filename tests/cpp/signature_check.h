// The host's own ECDSA, apart from the backend under test: OpenSSL on Linux,
// CNG and crypt32 on Windows.
#pragma once

#include <array>
#include <cstdint>

#include "authenticator/crypto.h"

namespace signature_check {

using winplat::authenticator::ByteString;
using winplat::authenticator::PublicPoint;

// Whether a DER ECDSA signature over SHA-256 of the message verifies with the point.
bool es256_verifies(const PublicPoint &point, const ByteString &message, const ByteString &der_signature);

// The host library's DER encoding of r then s (each 32 bytes big-endian).
ByteString host_der_signature(const std::array<std::uint8_t, 64> &r_then_s);

}  // namespace signature_check
