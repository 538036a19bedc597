// Checks of the request records, as a platform makes them before it shows any
// dialog. Each reads a record only as far as its dwVersion allows and
// returns S_OK or the result code that refuses the request:
// - NTE_INVALID_PARAMETER: a malformed record (null where a record or text
//   is required, a count or length with a null array, an unknown version, an
//   out-of-range option, a user id longer than WEBAUTHN_MAX_USER_ID_LENGTH);
// - NTE_NOT_SUPPORTED: nothing we can do (no ES256 "public-key" parameter,
//   a client-data hash algorithm other than "SHA-256").
#pragma once

#include <vector>

#include "winplat/webauthn.h"

namespace winplat::authenticator {

HRESULT check_make_credential(PCWEBAUTHN_RP_ENTITY_INFORMATION rp, PCWEBAUTHN_USER_ENTITY_INFORMATION user,
                              PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters,
                              PCWEBAUTHN_CLIENT_DATA client_data,
                              PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options);

HRESULT check_get_assertion(LPCWSTR rp_id, PCWEBAUTHN_CLIENT_DATA client_data,
                            PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options);

// A credential id named in a request (only valid while the request is).
struct CredentialRef {
    const BYTE *id;
    DWORD size;
};

// Of checked requests: the credentials a registration must not duplicate
// (CredentialList and, from version 3, pExcludeCredentialList), and an
// assertion's allow list (pAllowCredentialList from version 4 when given,
// else CredentialList).
std::vector<CredentialRef> excluded_credentials(PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options);
std::vector<CredentialRef> allowed_credentials(PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options);

}  // namespace winplat::authenticator
