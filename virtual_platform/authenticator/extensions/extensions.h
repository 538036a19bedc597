// The CTAP extensions of the virtual authenticators, each computed by the
// authenticator that has it (Authenticator::has): what a registration or an
// assertion stores with the credential, the entries of the authenticator
// data's extension map, and the outputs last_outcome() reports. An
// authenticator without an extension ignores its input and reports nothing
// for it. One file per extension; extensions.cpp runs them in turn.
#pragma once

#include <vector>

#include "authenticator/authenticators.h"
#include "authenticator/cbor_writer.h"
#include "authenticator/credential_store.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

struct ExtensionResults {
    std::vector<cbor::Entry> authenticator_data;  // CTAP's extension outputs, signed
    webauthn::ExtensionOutputs outputs;
};

// What the ceremony knows when its extensions run.
struct RegistrationContext {
    const Authenticator &authenticator;
    const webauthn::NextRegistration &request;
    bool user_verified;
};
struct AssertionContext {
    const Authenticator &authenticator;
    const webauthn::NextAssertion &request;
    bool user_verified;
    const CredentialStore &credentials;  // for what the authenticator's storage holds
};

// The authenticator data with its extension map (and the ED flag) when there
// are entries; as it was when there are none.
ByteString with_extensions(ByteString authenticator_data, std::vector<cbor::Entry> entries);

// A registration's refusal before anything is made: NTE_NOT_SUPPORTED when
// credProtect is enforced with a policy above 1 on an authenticator without it.
HRESULT registration_refusal(const Authenticator &authenticator, const webauthn::NextRegistration &request);

// Every extension of the registration, on the credential about to be stored.
ExtensionResults registration_extensions(const RegistrationContext &context, Credential &credential);
// Every extension of the assertion, on the credential that signs.
ExtensionResults assertion_extensions(const AssertionContext &context, Credential &credential);

// Each extension (extensions/<name>.cpp).
void register_hmac_secret(const RegistrationContext &context, Credential &credential, ExtensionResults &results);
void assert_hmac_secret(const AssertionContext &context, const Credential &credential, ExtensionResults &results);
void register_large_blob(const RegistrationContext &context, Credential &credential, ExtensionResults &results);
void assert_large_blob(const AssertionContext &context, Credential &credential, ExtensionResults &results);
void register_cred_blob(const RegistrationContext &context, Credential &credential, ExtensionResults &results);
void assert_cred_blob(const AssertionContext &context, const Credential &credential, ExtensionResults &results);
void register_min_pin_length(const RegistrationContext &context, ExtensionResults &results);
void register_cred_protect(const RegistrationContext &context, Credential &credential, ExtensionResults &results);

// credProtect at an assertion, as CTAP 2.1 applies it: whether the credential
// may be used, found by its id in the allow list or by an empty one.
bool cred_protect_allows(const Credential &credential, bool user_verified, bool named_in_allow_list);

}  // namespace winplat::authenticator
