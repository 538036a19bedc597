/*
 * Runs one registration ceremony: checks the arguments, gets the owner window, describes relying
 * party, user, algorithm and options in request records, and calls the platform. What the caller
 * receives is taken out of the returned record before that is released, with transport and AAGUID
 * turned into text by the helpers of ceremony_results. The request records hold pointers, not
 * copies, so the converted texts, the hints and the cancellation id are locals that last beyond
 * the call.
 */
#include "ceremonies/make_credential.h"

#include <array>
#include <cstring>

#include <pybind11/stl.h>

#include "ceremonies/ceremony_error.h"
#include "ceremonies/ceremony_results.h"
#include "ceremonies/webauthn_api.h"
#include "module/argument_checks.h"
#include "window/owner_window.h"

namespace py = pybind11;

namespace {

constexpr const WCHAR *kRelyingPartyName = PLATFORM_TEXT("Quillet");

// Registration draws no challenge: every request carries the same client
// data, which the platform hashes.
const std::array<BYTE, 32> &registration_client_data() {
    // Filled once, on the first call, and kept until the program ends, so the request record can
    // point into it without a lifetime to watch. Initialisation of a function's static is
    // thread-safe in C++.
    static const std::array<BYTE, 32> bytes = [] {
        std::array<BYTE, 32> filled{};
        filled.fill(0xEE);
        return filled;
    }();
    return bytes;
}

// dwUsedTransport arrived with record version 3; older records end before it.
DWORD used_transport(const WEBAUTHN_CREDENTIAL_ATTESTATION &record) {
    // The version is tested before the field is read, as reading it from an older record would go
    // past that record's end. The 0 has no transport bit set, so transport_name turns it into
    // "unknown".
    return record.dwVersion >= WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_3 ? record.dwUsedTransport : 0;
}

}  // namespace

py::dict make_credential(const std::string &rp_id, const std::string &user_name, const std::string &hint) {
    // What the platform cannot be given faithfully is refused before anything
    // runs, the owner window's start included. The user name keeps its zero
    // bytes: the user id carries them all, the names end at the first.
    require_no_zero_byte(rp_id, "rp_id");
    require_convertible_length(rp_id.size(), "rp_id");
    // user_name passes two length checks because it is used twice: its raw bytes become the user
    // id, with the length stored as a DWORD, and its text is converted to wide characters.
    const DWORD user_id_length = record_length(user_name.size(), "user_name");
    require_convertible_length(user_name.size(), "user_name");
    require_convertible_length(hint.size(), "hint");

    const HWND window = get_owner_window();

    const WideText rp_id_wide = utf8_to_wide(rp_id);
    const WideText user_name_wide = utf8_to_wide(user_name);

    WEBAUTHN_RP_ENTITY_INFORMATION relying_party{};
    relying_party.dwVersion = WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION;
    relying_party.pwszId = rp_id_wide.c_str();
    relying_party.pwszName = kRelyingPartyName;

    WEBAUTHN_USER_ENTITY_INFORMATION user{};
    user.dwVersion = WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION;
    user.cbId = user_id_length;
    // The id takes the full byte count: a name of "ann", a zero byte and "x" gives an id of 5
    // bytes, while the names below read as "ann".
    user.pbId = user_name.empty() ? nullptr
                                  : reinterpret_cast<PBYTE>(const_cast<char *>(user_name.data()));
    user.pwszName = user_name_wide.c_str();
    user.pwszDisplayName = user_name_wide.c_str();

    WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{};
    es256.dwVersion = WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION;
    es256.pwszCredentialType = WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY;
    es256.lAlg = WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256;
    // The list offers ES256 alone, so the platform has no other algorithm to choose. It points at
    // es256, which must outlive the call.
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};

    WEBAUTHN_CLIENT_DATA client_data{};
    client_data.dwVersion = WEBAUTHN_CLIENT_DATA_CURRENT_VERSION;
    client_data.cbClientDataJSON = static_cast<DWORD>(registration_client_data().size());
    client_data.pbClientDataJSON = const_cast<PBYTE>(registration_client_data().data());
    client_data.pwszHashAlgId = WEBAUTHN_HASH_ALGORITHM_SHA_256;

    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options;
    // Fields not assigned below must read as zero or null, and options has no initializer that
    // would see to it.
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_9;
    options.dwTimeoutMilliseconds = kCeremonyTimeoutMilliseconds;
    options.dwAuthenticatorAttachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
    options.bRequireResidentKey = FALSE;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    options.dwAttestationConveyancePreference = WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT;

    CancellationId cancellation;
    options.pCancellationId = cancellation.get();

    // A list with no entries: no existing credential is named as a reason to refuse this
    // registration.
    WEBAUTHN_CREDENTIAL_LIST no_excluded_credentials{0, nullptr};
    options.pExcludeCredentialList = &no_excluded_credentials;

    // hints has to stay in scope until the call returns, because options takes the pointer to its
    // list.
    CredentialHints hints(hint);
    options.cCredentialHints = hints.count();
    options.ppwszCredentialHints = hints.list();

    PWEBAUTHN_CREDENTIAL_ATTESTATION returned = nullptr;
    const HRESULT result = WebAuthNAuthenticatorMakeCredential(window, &relying_party, &user, &parameters,
                                                               &client_data, &options, &returned);
    if (result < 0) raise_ceremony_error("WebAuthNAuthenticatorMakeCredential", result);
    AttestationRecord record(returned);

    ByteVector credential_id = copy_bytes(record->cbCredentialId, record->pbCredentialId);
    ByteVector authenticator_data = copy_bytes(record->cbAuthenticatorData, record->pbAuthenticatorData);
    // Must come before the reset, as used_transport reads the record itself. The AAGUID is read
    // from the copied authenticator data and does not depend on the record any more; it is an
    // empty string when those bytes carry none.
    const std::string transport = transport_name(used_transport(*record));
    const std::string aaguid = aaguid_text(authenticator_data);
    record.reset();

    py::dict out;
    out["credential_id"] = credential_id;
    out["authenticator_data"] = authenticator_data;
    out["transport"] = transport;
    out["aaguid"] = aaguid;
    return out;
}
