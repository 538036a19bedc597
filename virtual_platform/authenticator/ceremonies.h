// The two ceremonies of the virtual platform authenticator, run on requests
// that passed their checks, each with what the client bound to it (the
// request as a browser would have sent it). Each takes the state's lock for
// its whole run, and goes to one authenticator: a registration to the one
// Windows' dialog would offer it to, an assertion to the one holding the
// credential.
#pragma once

#include <optional>
#include <string>

#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

struct State;
struct Credential;
// The credential an assertion with an empty allow list signs with: the
// relying party's newest discoverable one that its credProtect policy lets
// its authenticator use. The caller holds the state's lock.
Credential *discoverable_pick(State &s, const std::string &rp_id);

HRESULT make_credential(PCWEBAUTHN_RP_ENTITY_INFORMATION rp, PCWEBAUTHN_USER_ENTITY_INFORMATION user,
                        PCWEBAUTHN_CLIENT_DATA client_data,
                        PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options,
                        const std::optional<webauthn::NextRegistration> &bound,
                        WEBAUTHN_CREDENTIAL_ATTESTATION **attestation);

HRESULT get_assertion(LPCWSTR rp_id, PCWEBAUTHN_CLIENT_DATA client_data,
                      PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options,
                      const std::optional<webauthn::NextAssertion> &bound, WEBAUTHN_ASSERTION **assertion);

}  // namespace winplat::authenticator
