// hmac-secret: two secrets per credential, one for ceremonies that verify the
// user and one for those that do not (CTAP's CredRandomWithUV and
// CredRandomWithoutUV), and the outputs HMAC-SHA-256(secret, salt).
#pragma once

#include <array>

#include "authenticator/crypto.h"
#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

// Derived from the private key (HKDF-SHA-256 over its scalar, with an info
// string per secret), so that a credential added again with the same key has
// the same secrets in every process.
std::array<std::uint8_t, 32> hmac_secret_of(const PrivateKey &key, bool user_verified);

// The outputs for the salts (32 bytes each) in the clear.
webauthn::PrfOutputs hmac_secret_outputs(const PrivateKey &key, bool user_verified, const webauthn::PrfEval &salts);

// The outputs as the authenticator returns them, encrypted for the platform
// as PIN protocol 2 does (a 16-byte IV, then AES-256-CBC): 48 or 80 bytes.
// No PIN protocol runs between the module and this authenticator, so the key
// is a fresh random one: a relying party sees opaque bytes of the right length.
ByteString encrypted_for_platform(const webauthn::PrfOutputs &outputs);

}  // namespace winplat::authenticator
