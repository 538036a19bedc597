/*
 * Runs a ceremony's extensions in a fixed order over one ExtensionResults, to which each adds its
 * own map entries and outputs. The collected entries are then meant for with_extensions, which
 * joins them to the authenticator data.
 */
#include "authenticator/extensions/extensions.h"

#include "authenticator/authenticator_data.h"

namespace winplat::authenticator {

ByteString with_extensions(ByteString authenticator_data, std::vector<cbor::Entry> entries) {
    if (entries.empty()) return authenticator_data;
    // The flags byte follows the 32-byte hash of the relying party's id, so the data must hold at
    // least 33 bytes. Flag and map must be in place before signing, as the signature covers both.
    authenticator_data[32] |= FLAG_EXTENSION_DATA;
    const cbor::Encoded map = cbor::map(std::move(entries));
    authenticator_data.insert(authenticator_data.end(), map.begin(), map.end());
    return authenticator_data;
}

ExtensionResults registration_extensions(const RegistrationContext &context, Credential &credential) {
    ExtensionResults results;
    register_cred_protect(context, credential, results);
    register_hmac_secret(context, credential, results);
    register_cred_blob(context, credential, results);
    register_large_blob(context, credential, results);
    register_min_pin_length(context, results);
    return results;
}

ExtensionResults assertion_extensions(const AssertionContext &context, Credential &credential) {
    ExtensionResults results;
    assert_hmac_secret(context, credential, results);
    assert_cred_blob(context, credential, results);
    assert_large_blob(context, credential, results);
    return results;
}

}  // namespace winplat::authenticator
