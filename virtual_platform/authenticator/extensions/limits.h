// The virtual authenticators' storage limits for extension data.
#pragma once

#include <cstddef>

namespace winplat::authenticator {

// CTAP's least maxCredBlobLength, what Chromium's virtual authenticator keeps.
constexpr std::size_t MAX_CRED_BLOB_LENGTH = 32;

// The serialized large-blob array an authenticator keeps: 1024 bytes, CTAP's
// least and Chromium's virtual authenticator's (available_large_blob_storage,
// kMinLargeBlobSize). Its entries are each blob encrypted with AES-256-GCM:
// {1: ciphertext and 16-byte tag, 2: 12-byte nonce, 3: original size}; the
// array ends with 16 bytes of its SHA-256. The client compresses a blob
// (raw DEFLATE) before it is stored, and the authenticator stores it as given.
constexpr std::size_t LARGE_BLOB_STORAGE = 1024;

// The bytes a stored blob of this size, with this origSize, takes in the array.
std::size_t large_blob_entry_size(std::size_t blob_size, std::size_t original_size);
// The array's bytes for entries of these sizes.
std::size_t large_blob_array_size(std::size_t entries, std::size_t entry_bytes);

class CredentialStore;
struct Credential;
// Whether the credential's large blob fits in its authenticator's storage
// with the other blobs it holds (the credential's own old one not counted).
bool large_blob_fits(const CredentialStore &credentials, const Credential &credential);

}  // namespace winplat::authenticator
