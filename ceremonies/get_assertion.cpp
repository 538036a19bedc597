/*
 * Runs one assertion ceremony: checks the arguments, gets the owner window, fills the request
 * records, calls the platform and copies the two byte arrays into a dict. The records only borrow,
 * pointing at the caller's vectors and at locals of the function, so these must stay alive and
 * unchanged until the platform call returns. A negative result leaves through raise_ceremony_error
 * before the returned record is touched.
 */
#include "ceremonies/get_assertion.h"

#include <cstring>

#include <pybind11/stl.h>

#include "ceremonies/ceremony_error.h"
#include "ceremonies/ceremony_results.h"
#include "ceremonies/webauthn_api.h"
#include "module/argument_checks.h"
#include "window/owner_window.h"

namespace py = pybind11;

namespace {

// data() of an empty vector need not be null, so null is given explicitly to go with the zero
// length. The cast is needed because the records declare non-const pointers.
PBYTE bytes_or_null(const ByteVector &bytes) {
    return bytes.empty() ? nullptr : const_cast<PBYTE>(bytes.data());
}

}  // namespace

py::dict get_assertion(const std::string &rp_id, const ByteVector &credential_id, const ByteVector &challenge,
                       const std::string &hint) {
    // What the platform cannot be given faithfully is refused before anything
    // runs, the owner window's start included.
    require_no_zero_byte(rp_id, "rp_id");
    require_convertible_length(rp_id.size(), "rp_id");
    require_convertible_length(hint.size(), "hint");
    const DWORD credential_id_length = record_length(credential_id.size(), "credential_id");
    const DWORD challenge_length = record_length(challenge.size(), "challenge");

    const HWND window = get_owner_window();

    // Kept in a named local because the platform call takes a pointer into it.
    const WideText rp_id_wide = utf8_to_wide(rp_id);

    // The caller's bytes are the client data as they stand: the platform
    // hashes exactly these, so a relying party can pass its clientDataJSON.
    WEBAUTHN_CLIENT_DATA client_data{};
    client_data.dwVersion = WEBAUTHN_CLIENT_DATA_CURRENT_VERSION;
    client_data.cbClientDataJSON = challenge_length;
    client_data.pbClientDataJSON = bytes_or_null(challenge);
    client_data.pwszHashAlgId = WEBAUTHN_HASH_ALGORITHM_SHA_256;

    WEBAUTHN_CREDENTIAL allowed{};
    allowed.dwVersion = WEBAUTHN_CREDENTIAL_CURRENT_VERSION;
    allowed.cbId = credential_id_length;
    allowed.pbId = bytes_or_null(credential_id);
    allowed.pwszCredentialType = WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY;

    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_9;
    options.dwTimeoutMilliseconds = kCeremonyTimeoutMilliseconds;
    options.CredentialList.cCredentials = 1;
    options.CredentialList.pCredentials = &allowed;
    options.dwAuthenticatorAttachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;

    // A named object, not a temporary: options keeps the pointer from get() until the call is
    // over. The same holds for hints below.
    CancellationId cancellation;
    options.pCancellationId = cancellation.get();

    CredentialHints hints(hint);
    options.cCredentialHints = hints.count();
    options.ppwszCredentialHints = hints.list();

    PWEBAUTHN_ASSERTION returned = nullptr;
    const HRESULT result =
        WebAuthNAuthenticatorGetAssertion(window, rp_id_wide.c_str(), &client_data, &options, &returned);
    if (result < 0) raise_ceremony_error("WebAuthNAuthenticatorGetAssertion", result);
    AssertionRecord record(returned);

    // Both arrays are copied before the reset, since their pointers lead into the record.
    ByteVector signature = copy_bytes(record->cbSignature, record->pbSignature);
    ByteVector authenticator_data = copy_bytes(record->cbAuthenticatorData, record->pbAuthenticatorData);
    record.reset();

    py::dict out;
    out["signature"] = signature;
    out["authenticator_data"] = authenticator_data;
    return out;
}
