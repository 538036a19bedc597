/*
 * Checks the platform calls' arguments before a ceremony uses them, and gathers the credentials
 * their options list. Each check reports to a Verdict that keeps its first refusal, and the checks
 * go on or stop depending on whether the next read would still be valid. Malformed input comes
 * first, as NTE_INVALID_PARAMETER; only well-formed input is then asked whether its algorithms are
 * supported. The functions that gather credentials test no array or element pointers, so they may
 * run only on options that passed the matching check.
 */
#include "authenticator/request_checks.h"

namespace winplat::authenticator {
namespace {

// Exact, case-sensitive comparison of two strings that must not be null. The loop ends at the
// shorter one's terminator, and the last line tells a prefix from a match: "ab" against "abc"
// stops at index 2, where 0 differs from 'c'.
bool same_text(LPCWSTR text, LPCWSTR expected) {
    std::size_t i = 0;
    for (; text[i] != 0 && expected[i] != 0; ++i) {
        if (text[i] != expected[i]) return false;
    }
    return text[i] == expected[i];
}

bool present_text(LPCWSTR text) { return text != nullptr && text[0] != 0; }

// A length with no bytes behind it is malformed; a null array of length 0 is not.
bool bytes_ok(DWORD size, const void *data) { return size == 0 || data != nullptr; }

// The same rule for arrays of records: a null pointer is fine as long as the count is 0.
template <typename Record>
bool array_ok(DWORD count, const Record *records) {
    return count == 0 || records != nullptr;
}

// Result codes in order of precedence: the first refusal wins.
struct Verdict {
    HRESULT code = S_OK;
    // Later refusals leave the code alone, so the order of the calls decides which one the caller
    // sees.
    void refuse(HRESULT why) {
        if (code == S_OK) code = why;
    }
    void require(bool ok) {
        if (!ok) refuse(NTE_INVALID_PARAMETER);
    }
};

// The type only has to be there; a type other than public-key is not refused here.
void check_credential(Verdict &verdict, DWORD version, DWORD size, const void *id, LPCWSTR type) {
    verdict.require(version == WEBAUTHN_CREDENTIAL_CURRENT_VERSION && bytes_ok(size, id) && type != nullptr);
}

void check_credentials(Verdict &verdict, const WEBAUTHN_CREDENTIALS &list) {
    verdict.require(array_ok(list.cCredentials, list.pCredentials));
    // Also stops when an earlier check has failed, as the verdict is shared. The loop must not run
    // on a null array with a count above 0.
    if (verdict.code != S_OK) return;
    for (DWORD i = 0; i < list.cCredentials; ++i) {
        const auto &credential = list.pCredentials[i];
        check_credential(verdict, credential.dwVersion, credential.cbId, credential.pbId,
                         credential.pwszCredentialType);
    }
}

// Unlike the plain list, this one is an array of pointers, so each element can itself be null and
// is tested before it is read.
void check_credential_list(Verdict &verdict, const WEBAUTHN_CREDENTIAL_LIST *list) {
    if (list == nullptr) return;  // optional
    verdict.require(array_ok(list->cCredentials, list->ppCredentials));
    if (verdict.code != S_OK) return;
    for (DWORD i = 0; i < list->cCredentials; ++i) {
        const WEBAUTHN_CREDENTIAL_EX *credential = list->ppCredentials[i];
        verdict.require(credential != nullptr);
        // The refusal is already recorded; going on would read through the null pointer.
        if (credential == nullptr) return;
        check_credential(verdict, credential->dwVersion, credential->cbId, credential->pbId,
                         credential->pwszCredentialType);
    }
}

void check_extensions(Verdict &verdict, const WEBAUTHN_EXTENSIONS &extensions) {
    verdict.require(array_ok(extensions.cExtensions, extensions.pExtensions));
    if (verdict.code != S_OK) return;
    for (DWORD i = 0; i < extensions.cExtensions; ++i) {
        const auto &extension = extensions.pExtensions[i];
        // Identifiers are not compared with known ones, so an extension this code has never heard
        // of passes if it is well formed.
        verdict.require(extension.pwszExtensionIdentifier != nullptr &&
                        bytes_ok(extension.cbExtension, extension.pvExtension));
    }
}

void check_hints(Verdict &verdict, DWORD count, const LPCWSTR *hints) {
    verdict.require(array_ok(count, hints));
    if (verdict.code != S_OK) return;
    for (DWORD i = 0; i < count; ++i) verdict.require(hints[i] != nullptr);
}

// Makes sure of the record and its hash name, which check_hash_algorithm later reads without
// testing them.
void check_client_data(Verdict &verdict, PCWEBAUTHN_CLIENT_DATA client_data) {
    verdict.require(client_data != nullptr);
    if (client_data == nullptr) return;
    verdict.require(client_data->dwVersion == WEBAUTHN_CLIENT_DATA_CURRENT_VERSION &&
                    bytes_ok(client_data->cbClientDataJSON, client_data->pbClientDataJSON) &&
                    client_data->pwszHashAlgId != nullptr);
}

// Of a well-formed record.
void check_hash_algorithm(Verdict &verdict, PCWEBAUTHN_CLIENT_DATA client_data) {
    if (!same_text(client_data->pwszHashAlgId, WEBAUTHN_HASH_ALGORITHM_SHA_256)) verdict.refuse(NTE_NOT_SUPPORTED);
}

void check_parameters(Verdict &verdict, PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters) {
    verdict.require(parameters != nullptr);
    if (parameters == nullptr) return;
    // A count of 0 is well formed and passes here; check_es256_offered then refuses it as
    // unsupported, since nothing in it matches.
    verdict.require(array_ok(parameters->cCredentialParameters, parameters->pCredentialParameters));
    if (verdict.code != S_OK) return;
    for (DWORD i = 0; i < parameters->cCredentialParameters; ++i) {
        const auto &parameter = parameters->pCredentialParameters[i];
        verdict.require(parameter.dwVersion == WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION &&
                        parameter.pwszCredentialType != nullptr);
    }
}

// Of well-formed parameters: ES256 is the one algorithm this authenticator has.
void check_es256_offered(Verdict &verdict, PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters) {
    // One match anywhere in the list is enough. Algorithm and type must match in the same entry,
    // and other entries are passed over, not refused.
    for (DWORD i = 0; i < parameters->cCredentialParameters; ++i) {
        const auto &parameter = parameters->pCredentialParameters[i];
        if (parameter.lAlg == WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256 &&
            same_text(parameter.pwszCredentialType, WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY)) {
            return;
        }
    }
    verdict.refuse(NTE_NOT_SUPPORTED);
}

// Both values are unsigned, so the upper bound alone limits them to the range from 0 to the last
// constant.
void check_common_options(Verdict &verdict, DWORD attachment, DWORD user_verification) {
    verdict.require(attachment <= WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM &&
                    user_verification <= WEBAUTHN_USER_VERIFICATION_REQUIREMENT_DISCOURAGED);
}

void check_options(Verdict &verdict, PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options) {
    verdict.require(options != nullptr);
    if (options == nullptr) return;
    // The version tells how far the caller's record reaches. Fields of later versions may lie
    // beyond its end, so each is read only behind its version test: for version 7 the exclude list
    // and the JSON extension are checked, but the hints are not touched.
    const DWORD version = options->dwVersion;
    verdict.require(version >= 1 && version <= WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_9);
    // Without a valid version there is no telling which fields exist. An earlier refusal ends the
    // check here as well, since the result can no longer change.
    if (verdict.code != S_OK) return;
    check_credentials(verdict, options->CredentialList);
    check_extensions(verdict, options->Extensions);
    check_common_options(verdict, options->dwAuthenticatorAttachment, options->dwUserVerificationRequirement);
    verdict.require(options->dwAttestationConveyancePreference <= WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT);
    if (version >= 3) check_credential_list(verdict, options->pExcludeCredentialList);
    if (version >= 7) verdict.require(bytes_ok(options->cbJsonExt, options->pbJsonExt));
    if (version >= 8) check_hints(verdict, options->cCredentialHints, options->ppwszCredentialHints);
    if (version >= 9) {
        verdict.require(bytes_ok(options->cbPublicKeyCredentialCreationOptionsJSON,
                                 options->pbPublicKeyCredentialCreationOptionsJSON) &&
                        bytes_ok(options->cbAuthenticatorId, options->pbAuthenticatorId));
    }
}

// The same scheme as for registration, with this record's own thresholds: the allow list counts
// from version 4 and the large blob from version 5.
void check_options(Verdict &verdict, PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options) {
    verdict.require(options != nullptr);
    if (options == nullptr) return;
    const DWORD version = options->dwVersion;
    verdict.require(version >= 1 && version <= WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_9);
    if (verdict.code != S_OK) return;
    check_credentials(verdict, options->CredentialList);
    check_extensions(verdict, options->Extensions);
    check_common_options(verdict, options->dwAuthenticatorAttachment, options->dwUserVerificationRequirement);
    if (version >= 4) check_credential_list(verdict, options->pAllowCredentialList);
    if (version >= 5) verdict.require(bytes_ok(options->cbCredLargeBlob, options->pbCredLargeBlob));
    if (version >= 7) verdict.require(bytes_ok(options->cbJsonExt, options->pbJsonExt));
    if (version >= 8) check_hints(verdict, options->cCredentialHints, options->ppwszCredentialHints);
    if (version >= 9) {
        verdict.require(bytes_ok(options->cbPublicKeyCredentialRequestOptionsJSON,
                                 options->pbPublicKeyCredentialRequestOptionsJSON) &&
                        bytes_ok(options->cbAuthenticatorId, options->pbAuthenticatorId));
    }
}

// Keeps the caller's order and any duplicates. An entry with an empty id is passed on too, with
// length 0.
std::vector<CredentialRef> refs(const WEBAUTHN_CREDENTIALS &list) {
    std::vector<CredentialRef> out;
    for (DWORD i = 0; i < list.cCredentials; ++i) {
        out.push_back(CredentialRef{list.pCredentials[i].pbId, list.pCredentials[i].cbId});
    }
    return out;
}

// Adds to what `out` already holds, which lets the exclude list follow the plain one.
void append_refs(std::vector<CredentialRef> &out, const WEBAUTHN_CREDENTIAL_LIST &list) {
    for (DWORD i = 0; i < list.cCredentials; ++i) {
        out.push_back(CredentialRef{list.ppCredentials[i]->pbId, list.ppCredentials[i]->cbId});
    }
}

}  // namespace

HRESULT check_make_credential(PCWEBAUTHN_RP_ENTITY_INFORMATION rp, PCWEBAUTHN_USER_ENTITY_INFORMATION user,
                              PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters,
                              PCWEBAUTHN_CLIENT_DATA client_data,
                              PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options) {
    // The checks run in turn even after a refusal, which is why each tests its own pointers. All
    // of them up to the return refuse with the same code, so their order does not show in the
    // result.
    Verdict verdict;
    verdict.require(rp != nullptr && rp->dwVersion == WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION &&
                    present_text(rp->pwszId));
    // A user id may be empty, but not longer than the platform's maximum; name fields are not
    // looked at.
    verdict.require(user != nullptr && user->dwVersion == WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION &&
                    bytes_ok(user->cbId, user->pbId) && user->cbId <= WEBAUTHN_MAX_USER_ID_LENGTH);
    check_parameters(verdict, parameters);
    check_client_data(verdict, client_data);
    check_options(verdict, options);
    // Malformed records are refused before an unsupported algorithm is.
    if (verdict.code != S_OK) return verdict.code;
    // These two read through client_data and parameters without testing for null, so they depend
    // on the return above.
    check_hash_algorithm(verdict, client_data);
    check_es256_offered(verdict, parameters);
    return verdict.code;
}

HRESULT check_get_assertion(LPCWSTR rp_id, PCWEBAUTHN_CLIENT_DATA client_data,
                            PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options) {
    Verdict verdict;
    verdict.require(present_text(rp_id));
    check_client_data(verdict, client_data);
    check_options(verdict, options);
    // As in registration, the hash check may only follow once client_data is known to be well
    // formed.
    if (verdict.code != S_OK) return verdict.code;
    check_hash_algorithm(verdict, client_data);
    return verdict.code;
}

// Both lists count together: two credentials in the plain list and three in the exclude list give
// five references, the plain ones first. Below version 3 the exclude list is not read.
std::vector<CredentialRef> excluded_credentials(PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options) {
    std::vector<CredentialRef> out = refs(options->CredentialList);
    if (options->dwVersion >= 3 && options->pExcludeCredentialList != nullptr) {
        append_refs(out, *options->pExcludeCredentialList);
    }
    return out;
}

// Here the newer list replaces the plain one instead of adding to it. Its presence decides, not
// its length: a non-null allow list with no entries gives an empty result even if CredentialList
// has two.
std::vector<CredentialRef> allowed_credentials(PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options) {
    if (options->dwVersion >= 4 && options->pAllowCredentialList != nullptr) {
        std::vector<CredentialRef> out;
        append_refs(out, *options->pAllowCredentialList);
        return out;
    }
    return refs(options->CredentialList);
}

}  // namespace winplat::authenticator
