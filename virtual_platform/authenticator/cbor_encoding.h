// The CBOR structures a registration returns, encoded canonically (CTAP2:
// shortest forms, map keys ordered by length, then bytewise) by cbor_writer.h.
#pragma once

#include "authenticator/crypto.h"

namespace winplat::authenticator {

// {1: 2 (EC2), 3: -7 (ES256), -1: 1 (P-256), -2: x, -3: y}: 77 bytes.
ByteString cose_es256_key(const PublicPoint &point);

// Packed attestation statement: {"alg": -7, "sig": signature}, self
// attestation, or with "x5c": [certificate DER, ...] when a chain is given.
ByteString packed_attestation_statement(const ByteString &signature,
                                        const std::vector<ByteString> &certificates = {});

// {"fmt": "packed", "attStmt": statement, "authData": authenticator data},
// around a statement already encoded: a registration returns both.
ByteString packed_attestation_object(const ByteString &statement, const ByteString &authenticator_data);

// {"fmt": "none", "attStmt": {}, "authData": authenticator data}: what a
// platform returns when the relying party asks for no attestation.
ByteString none_attestation_object(const ByteString &authenticator_data);

}  // namespace winplat::authenticator
