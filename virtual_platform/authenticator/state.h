// The authenticator's state: its settings, the credentials it holds and the
// records it has handed out, behind one lock.
#pragma once

#include <mutex>
#include <optional>

#include "authenticator/attestation_authority.h"
#include "authenticator/authenticators.h"
#include "authenticator/credential_store.h"
#include "authenticator/records.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

struct Settings {
    webauthn::UserResponse user_response = webauthn::UserResponse::consent;
    DWORD attestation_version = WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_8;
    DWORD api_version = WEBAUTHN_API_VERSION_9;
    bool platform_available = true;
};

struct State {
    std::mutex lock;
    Settings settings;
    Authenticators authenticators;
    std::optional<webauthn::ResultOverride> next_override;
    std::optional<ByteString> last_attestation_object;
    CredentialStore credentials;
    RecordRegistry records;
    AttestationAuthority attestation;  // its root outlives reset(): relying parties keep trusting it
};

// Never destroyed: the module may release records while the process exits.
State &state();

}  // namespace winplat::authenticator
