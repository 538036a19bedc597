// largeBlob: a credential made with a large-blob key (CTAP's largeBlobKey,
// given to discoverable credentials only) can have a blob in the
// authenticator's large-blob storage, read and written by assertions.
#include <vector>

#include "authenticator/cbor_writer.h"
#include "authenticator/extensions/extensions.h"
#include "authenticator/extensions/limits.h"

namespace winplat::authenticator {
namespace {

constexpr std::size_t GCM_TAG_SIZE = 16, GCM_NONCE_SIZE = 12, ARRAY_HASH_SIZE = 16;

// Whether the authenticator's storage has room for this blob on this
// credential, in place of the one it has.
bool fits(const CredentialStore &credentials, const Credential &writer, std::size_t size,
          std::size_t original_size) {
    // The count starts at one for the blob about to be written. The loop adds the blobs of other
    // credentials on the same authenticator and skips the writer by its id, so a new blob replaces
    // the old one in the sum and does not add to it.
    std::size_t entries = 1, bytes = large_blob_entry_size(size, original_size);
    for (const Credential &held : credentials.all()) {
        if (held.authenticator != writer.authenticator || !held.large_blob || held.id == writer.id) continue;
        ++entries;
        bytes += large_blob_entry_size(held.large_blob->size(), held.large_blob_original_size);
    }
    return large_blob_array_size(entries, bytes) <= LARGE_BLOB_STORAGE;
}

}  // namespace

// Applies the same sum as a write does, to a blob the credential already carries; a credential
// without one takes no room and fits.
bool large_blob_fits(const CredentialStore &credentials, const Credential &credential) {
    return !credential.large_blob || fits(credentials, credential, credential.large_blob->size(),
                                          credential.large_blob_original_size);
}

// Encodes an entry with zero bytes of the right lengths and measures it, so that the CBOR length
// prefixes, which grow with the sizes, are counted exactly. The content does not matter, only its
// length.
std::size_t large_blob_entry_size(std::size_t blob_size, std::size_t original_size) {
    return cbor::map({{cbor::integer(1), cbor::bytes(ByteString(blob_size + GCM_TAG_SIZE))},
                      {cbor::integer(2), cbor::bytes(ByteString(GCM_NONCE_SIZE))},
                      {cbor::integer(3), cbor::integer(static_cast<std::int64_t>(original_size))}})
        .size();
}

std::size_t large_blob_array_size(std::size_t entries, std::size_t entry_bytes) {
    // A CBOR array header takes one byte for up to 23 entries, two up to 255 and three up to
    // 65535. Two entries of 137 bytes each make 1 + 274 + 16 = 291 bytes.
    const std::size_t header = entries < 24 ? 1 : entries < 256 ? 2 : 3;
    return header + entry_bytes + ARRAY_HASH_SIZE;
}

void register_large_blob(const RegistrationContext &context, Credential &credential, ExtensionResults &results) {
    if (!context.request.large_blob || !context.authenticator.has("largeBlob")) return;
    // Only a discoverable credential gets the key. For others the output still appears, with
    // supported false, and later writes fail.
    credential.large_blob_key = credential.resident;
    webauthn::LargeBlobOutputs registered;
    registered.supported = credential.large_blob_key;
    results.outputs.large_blob = registered;
}

void assert_large_blob(const AssertionContext &context, Credential &credential, ExtensionResults &results) {
    if (!context.authenticator.has("largeBlob")) return;
    // A read wins if a request holds both a read and a write. It reports an output even when the
    // credential has no blob, with the blob left unset.
    if (context.request.large_blob_read) {
        webauthn::LargeBlobOutputs read;
        if (credential.large_blob_key && credential.large_blob) {
            read.blob = credential.large_blob;
            read.original_size = credential.large_blob_original_size;
        }
        results.outputs.large_blob = read;
    } else if (context.request.large_blob_write) {
        const ByteString &blob = *context.request.large_blob_write;
        // Without a stated original size the blob counts as uncompressed, and its own length is
        // used.
        const std::size_t original_size = context.request.large_blob_original_size.value_or(blob.size());
        const bool written =
            credential.large_blob_key && fits(context.credentials, credential, blob.size(), original_size);
        // A write that fails leaves the old blob and its size as they were, and only the outcome
        // tells of it. The key is tested first, so room is not computed for a credential that
        // cannot hold a blob.
        if (written) {
            credential.large_blob = blob;
            credential.large_blob_original_size = original_size;
        }
        webauthn::LargeBlobOutputs outcome;
        outcome.written = written;
        results.outputs.large_blob = outcome;
    }
}

}  // namespace winplat::authenticator
