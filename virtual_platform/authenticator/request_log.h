// The request records as the call log shows them: fields by their platform
// names, nested records as maps, null records as None. Records are read only
// as far as their dwVersion allows, and nothing is assumed valid beyond what
// the record itself says (a length with a null array logs empty bytes).
//
// Each write_ function writes one value (a record's map, or None) where the
// writer stands: after a key.
#pragma once

#include "winplat/control.h"
#include "winplat/webauthn.h"

namespace winplat::authenticator {

// A pointer the log shows but does not follow: None when null, else its address.
Value pointer_value(const void *pointer);

void write_rp(FieldWriter &out, PCWEBAUTHN_RP_ENTITY_INFORMATION rp);
void write_user(FieldWriter &out, PCWEBAUTHN_USER_ENTITY_INFORMATION user);
void write_parameters(FieldWriter &out, PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters);
void write_client_data(FieldWriter &out, PCWEBAUTHN_CLIENT_DATA client_data);
void write_options(FieldWriter &out, PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options);
void write_options(FieldWriter &out, PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options);

}  // namespace winplat::authenticator
