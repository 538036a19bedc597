// A registration as the module makes it, for tests that need credentials the
// virtual authenticator made itself.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "winplat/webauthn.h"

namespace test_registration {

// The new credential's id; empty, with a test failure, when the call failed.
// Each call registers another user, so that no registration replaces an
// earlier one (an authenticator keeps one discoverable credential a user).
inline std::vector<std::uint8_t> register_credential(const std::u16string &rp_id) {
    static std::atomic<std::uint32_t> users{0};  // tests register from many threads at once
    WEBAUTHN_RP_ENTITY_INFORMATION rp{1, rp_id.c_str(), u"Quillet", nullptr};
    const std::string name = "u" + std::to_string(++users);
    std::vector<std::uint8_t> user_id(name.begin(), name.end());
    WEBAUTHN_USER_ENTITY_INFORMATION user{1, static_cast<DWORD>(user_id.size()), user_id.data(), u"u", nullptr, u"u"};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{1, u"public-key", -7};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};
    std::vector<std::uint8_t> client_data_bytes(32, 0xEE);
    WEBAUTHN_CLIENT_DATA client_data{1, 32, client_data_bytes.data(), u"SHA-256"};
    WEBAUTHN_CREDENTIAL_LIST exclude{0, nullptr};
    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options{};
    options.dwVersion = 9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    options.dwAttestationConveyancePreference = WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT;
    options.pExcludeCredentialList = &exclude;
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
    EXPECT_EQ(WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &user, &parameters, &client_data, &options, &record),
              S_OK);
    if (record == nullptr) return {};
    std::vector<std::uint8_t> id(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
    WebAuthNFreeCredentialAttestation(record);
    return id;
}

}  // namespace test_registration
