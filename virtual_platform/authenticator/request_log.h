// The request records as the call log shows them: fields by their platform
// names, nested records as maps, null records as None. Records are read only
// as far as their dwVersion allows, and nothing is assumed valid beyond what
// the record itself says (a length with a null array logs empty bytes).
#pragma once

#include "winplat/control.h"
#include "winplat/webauthn.h"

namespace winplat::authenticator {

// A pointer the log shows but does not follow: None when null, else its address.
Value pointer_value(const void *pointer);

Value rp_value(PCWEBAUTHN_RP_ENTITY_INFORMATION rp);
Value user_value(PCWEBAUTHN_USER_ENTITY_INFORMATION user);
Value parameters_value(PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters);
Value client_data_value(PCWEBAUTHN_CLIENT_DATA client_data);
Value options_value(PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options);
Value options_value(PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options);

}  // namespace winplat::authenticator
