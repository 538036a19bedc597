// Keys a test hands to the virtual authenticator or reads back from it: a
// P-256 private key in PKCS#8 (or SEC1) DER made into the crypto backend's
// key pair, and a key pair written as PKCS#8 DER.
#pragma once

#include "authenticator/crypto.h"

namespace winplat::authenticator {

// Throws std::invalid_argument for anything but a valid P-256 private key
// with the public key that belongs to it (on both hosts alike, though only
// OpenSSL could do without it).
PrivateKey import_private_key(const ByteString &der);

ByteString export_private_key(const PrivateKey &key);

}  // namespace winplat::authenticator
