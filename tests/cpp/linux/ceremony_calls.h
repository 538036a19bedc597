// Ceremonies as the module calls them, with the request fields the tests of
// outcomes and extensions vary, and what came back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winplat/webauthn.h"

namespace ceremony_calls {

using Bytes = std::vector<std::uint8_t>;

struct Registration {
    std::u16string rp_id = u"example.com";
    std::string user = "alice";
    DWORD user_verification = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    DWORD attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
};

// E_FAIL and the empty vectors are what a test sees if nothing came back, so a default value
// cannot pass for a success.
struct Made {
    HRESULT result = E_FAIL;
    Bytes id;
    Bytes authenticator_data;
};

// The structures only point at the request's strings and at locals of this function, all of which
// stay alive until the call has returned.
inline Made make(const Registration &request) {
    WEBAUTHN_RP_ENTITY_INFORMATION rp{1, request.rp_id.c_str(), u"Quillet", nullptr};
    Bytes user_id(request.user.begin(), request.user.end());
    WEBAUTHN_USER_ENTITY_INFORMATION user{1, static_cast<DWORD>(user_id.size()), user_id.data(), u"u", nullptr, u"u"};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{1, u"public-key", -7};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};
    Bytes client_data_bytes(32, 0xEE);
    WEBAUTHN_CLIENT_DATA client_data{1, 32, client_data_bytes.data(), u"SHA-256"};
    WEBAUTHN_CREDENTIAL_LIST exclude{0, nullptr};
    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options{};
    // The version tells the callee how many of the fields it may read. The braces above zeroed the
    // ones not set here, so they ask for nothing.
    options.dwVersion = 9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwAuthenticatorAttachment = request.attachment;
    options.dwUserVerificationRequirement = request.user_verification;
    options.pExcludeCredentialList = &exclude;
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
    Made made;
    made.result = WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &user, &parameters, &client_data, &options, &record);
    // The bytes are copied out before the record is freed, so Made owns them and no pointer into
    // the record survives.
    if (record != nullptr) {
        made.id.assign(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
        made.authenticator_data.assign(record->pbAuthenticatorData,
                                       record->pbAuthenticatorData + record->cbAuthenticatorData);
        WebAuthNFreeCredentialAttestation(record);
    }
    return made;
}

struct Assertion {
    std::u16string rp_id = u"example.com";
    std::vector<Bytes> allowed;  // empty: a discoverable credential
    DWORD user_verification = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    const char16_t *u2f_app_id = nullptr;  // pwszU2fAppId
};

struct Signed {
    HRESULT result = E_FAIL;
    Bytes credential_id;
    Bytes authenticator_data;
    // BOOL is an integer type, so 2 can be told apart from both TRUE and FALSE.
    BOOL used_app_id = 2;  // what *pbU2fAppId was set to; 2: left as it was
};

inline Signed sign(const Assertion &request) {
    Bytes challenge{1, 2, 3};
    WEBAUTHN_CLIENT_DATA client_data{1, static_cast<DWORD>(challenge.size()), challenge.data(), u"SHA-256"};
    // A copy, because the credential structure takes a pointer to bytes that are not const while
    // the request is const.
    std::vector<Bytes> ids = request.allowed;
    std::vector<WEBAUTHN_CREDENTIAL> credentials;
    // Each entry points into an element of ids, which must therefore not change until the call is
    // over. The address of credentials itself is taken only after this loop, since growing it may
    // move its storage.
    for (Bytes &id : ids) credentials.push_back(WEBAUTHN_CREDENTIAL{1, static_cast<DWORD>(id.size()), id.data(), u"public-key"});
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
    options.dwVersion = 9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwUserVerificationRequirement = request.user_verification;
    // With two allowed ids the list has a count of 2 and points at both. With none it keeps its
    // zero count, which asks for a discoverable credential.
    if (!credentials.empty()) options.CredentialList = WEBAUTHN_CREDENTIALS{static_cast<DWORD>(credentials.size()), credentials.data()};
    BOOL used_app_id = 2;
    // Without an app id the out-pointer stays null, so the result keeps the 2 it started with.
    if (request.u2f_app_id != nullptr) {
        options.pwszU2fAppId = request.u2f_app_id;
        options.pbU2fAppId = &used_app_id;
    }
    PWEBAUTHN_ASSERTION assertion = nullptr;
    Signed out;
    out.result = WebAuthNAuthenticatorGetAssertion(nullptr, request.rp_id.c_str(), &client_data, &options, &assertion);
    out.used_app_id = used_app_id;
    if (assertion != nullptr) {
        out.credential_id.assign(assertion->Credential.pbId, assertion->Credential.pbId + assertion->Credential.cbId);
        out.authenticator_data.assign(assertion->pbAuthenticatorData,
                                      assertion->pbAuthenticatorData + assertion->cbAuthenticatorData);
        WebAuthNFreeAssertion(assertion);
    }
    return out;
}

}  // namespace ceremony_calls
