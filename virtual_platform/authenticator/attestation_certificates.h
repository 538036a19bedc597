// The X.509 certificates of packed attestation: a test root CA and, signed by
// it, an authenticator's attestation certificate with the fields FIDO's packed
// format requires of it (version 3; subject C, O, OU "Authenticator
// Attestation", CN; basic constraints CA false; the AAGUID in the
// id-fido-gen-ce-aaguid extension). Written as DER by one template on both
// hosts; the signature is the crypto backend's ECDSA (crypto.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "authenticator/crypto.h"

namespace winplat::authenticator {

// A self-signed P-256 CA certificate (CA true, keyCertSign and cRLSign) of
// the key. Its serial number follows from the key, and its dates are fixed,
// so that the root of one key differs between runs only in its signature.
ByteString attestation_root_certificate(const PrivateKey &root_key);

// The attestation certificate of the authenticator's key, issued by the root
// (as attestation_root_certificate names it) with a random serial number.
ByteString attestation_certificate(const PublicPoint &attestation_key, const std::array<std::uint8_t, 16> &aaguid,
                                   const std::string &common_name, const PrivateKey &root_key);

// PEM text of a certificate: "-----BEGIN CERTIFICATE-----", base64 in lines
// of 64, "-----END CERTIFICATE-----", each line ended by "\n".
std::string certificate_pem(const ByteString &der);

}  // namespace winplat::authenticator
