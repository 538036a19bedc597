// Authenticator data as WebAuthn lays it out: SHA-256 of the relying-party
// id, a flags byte, a big-endian 32-bit signature counter and, on
// registration, the attested credential data.
#pragma once

#include <array>
#include <string>

#include "authenticator/crypto.h"

namespace winplat::authenticator {

constexpr std::uint8_t FLAG_USER_PRESENT = 0x01;
constexpr std::uint8_t FLAG_USER_VERIFIED = 0x04;
constexpr std::uint8_t FLAG_BACKUP_ELIGIBLE = 0x08;
constexpr std::uint8_t FLAG_BACKUP_STATE = 0x10;
constexpr std::uint8_t FLAG_ATTESTED_CREDENTIAL_DATA = 0x40;
constexpr std::uint8_t FLAG_EXTENSION_DATA = 0x80;

// This authenticator's model id: the ASCII bytes of "winplat-authn-01",
// 77696e70-6c61-742d-6175-74686e2d3031 as text.
constexpr std::array<std::uint8_t, 16> AAGUID = {'w', 'i', 'n', 'p', 'l', 'a', 't', '-',
                                                 'a', 'u', 't', 'h', 'n', '-', '0', '1'};

// SHA-256 of the relying-party id, what authenticator data begins with. A
// credential keeps its own, so that an assertion need not hash it again.
using RpIdHash = std::array<std::uint8_t, 32>;
RpIdHash rp_id_hash(const std::string &rp_id_utf8);

// The BE and BS flags of a credential's backup eligibility and state.
std::uint8_t backup_flags(bool backup_eligible, bool backup_state);

// 37 bytes: flags UP, UV when the user was verified, and the backup flags.
ByteString assertion_authenticator_data(const RpIdHash &rp_id_hash, std::uint32_t sign_count, bool user_verified,
                                        std::uint8_t backup_flags);

// Flags UP|AT (with UV when the user was verified, and the backup flags),
// then AAGUID, credential-id length (16-bit big-endian), the credential id and
// the COSE public key.
ByteString registration_authenticator_data(const RpIdHash &rp_id_hash, std::uint32_t sign_count,
                                           bool user_verified, std::uint8_t backup_flags,
                                           const ByteString &credential_id, const ByteString &cose_key);

}  // namespace winplat::authenticator
