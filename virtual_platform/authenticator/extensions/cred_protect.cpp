// credProtect: a policy kept with the credential, 1 (userVerificationOptional),
// 2 (userVerificationOptionalWithCredentialIDList) or 3
// (userVerificationRequired).
#include "authenticator/extensions/extensions.h"

namespace winplat::authenticator {

// Without enforcement the registration goes ahead, and register_cred_protect leaves the policy
// out. A policy of 1 is not refused either, as it restricts nothing.
HRESULT registration_refusal(const Authenticator &authenticator, const webauthn::NextRegistration &request) {
    const bool protection_asked = request.cred_protect && *request.cred_protect > 1;
    if (request.enforce_cred_protect && protection_asked && !authenticator.has("credProtect")) return NTE_NOT_SUPPORTED;
    return S_OK;
}

void register_cred_protect(const RegistrationContext &context, Credential &credential, ExtensionResults &results) {
    if (!context.request.cred_protect || !context.authenticator.has("credProtect")) return;
    // Kept on the credential because cred_protect_allows reads it there at assertions.
    credential.cred_protect = *context.request.cred_protect;
    results.authenticator_data.emplace_back(cbor::text("credProtect"), cbor::integer(credential.cred_protect));
    results.outputs.cred_protect = credential.cred_protect;
}

// A verified user passes at every level. Without verification, level 1 passes, level 2 passes only
// for a credential named in the allow list, and level 3 fails even then.
bool cred_protect_allows(const Credential &credential, bool user_verified, bool named_in_allow_list) {
    if (user_verified) return true;
    if (credential.cred_protect >= 3) return false;
    return credential.cred_protect < 2 || named_in_allow_list;
}

}  // namespace winplat::authenticator
