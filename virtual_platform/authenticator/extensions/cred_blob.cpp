// credBlob: a few bytes stored with the credential at registration and
// returned, signed, by an assertion that asks for them.
#include "authenticator/extensions/extensions.h"

#include "authenticator/extensions/limits.h"

namespace winplat::authenticator {

void register_cred_blob(const RegistrationContext &context, Credential &credential, ExtensionResults &results) {
    if (!context.request.cred_blob || !context.authenticator.has("credBlob")) return;
    // Too long a blob is not stored, and the authenticator says so.
    const bool stored = context.request.cred_blob->size() <= MAX_CRED_BLOB_LENGTH;
    if (stored) credential.cred_blob = *context.request.cred_blob;
    results.authenticator_data.emplace_back(cbor::text("credBlob"), cbor::boolean(stored));
    results.outputs.cred_blob_stored = stored;
}

void assert_cred_blob(const AssertionContext &context, const Credential &credential, ExtensionResults &results) {
    if (!context.request.get_cred_blob || !context.authenticator.has("credBlob")) return;
    const ByteString blob = credential.cred_blob.value_or(ByteString());
    results.authenticator_data.emplace_back(cbor::text("credBlob"), cbor::bytes(blob));
    results.outputs.cred_blob = blob;
}

}  // namespace winplat::authenticator
