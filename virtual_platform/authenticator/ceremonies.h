// The two ceremonies of the virtual platform authenticator, run on requests
// that passed their checks. Each takes the state's lock for its whole run.
#pragma once

#include "winplat/webauthn.h"

namespace winplat::authenticator {

HRESULT make_credential(PCWEBAUTHN_RP_ENTITY_INFORMATION rp, PCWEBAUTHN_USER_ENTITY_INFORMATION user,
                        PCWEBAUTHN_CLIENT_DATA client_data,
                        PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options,
                        WEBAUTHN_CREDENTIAL_ATTESTATION **attestation);

HRESULT get_assertion(LPCWSTR rp_id, PCWEBAUTHN_CLIENT_DATA client_data,
                      PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options, WEBAUTHN_ASSERTION **assertion);

}  // namespace winplat::authenticator
