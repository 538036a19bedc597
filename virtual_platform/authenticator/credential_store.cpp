#include "authenticator/credential_store.h"

#include <algorithm>

namespace winplat::authenticator {

void CredentialStore::add(Credential credential) { credentials_.push_back(std::move(credential)); }

Credential *CredentialStore::find(const BYTE *id, std::size_t size, const std::string &rp_id) {
    for (auto &credential : credentials_) {
        if (credential.rp_id == rp_id && credential.id.size() == size &&
            (size == 0 || std::equal(id, id + size, credential.id.begin()))) {
            return &credential;
        }
    }
    return nullptr;
}

Credential *CredentialStore::find(const ByteString &id) {
    for (auto &credential : credentials_) {
        if (credential.id == id) return &credential;
    }
    return nullptr;
}

Credential *CredentialStore::newest_resident(const std::string &rp_id) {
    for (auto it = credentials_.rbegin(); it != credentials_.rend(); ++it) {
        if (it->rp_id == rp_id && it->resident) return &*it;
    }
    return nullptr;
}

bool CredentialStore::remove(const ByteString &id) {
    const auto it = std::find_if(credentials_.begin(), credentials_.end(),
                                 [&](const Credential &credential) { return credential.id == id; });
    if (it == credentials_.end()) return false;
    credentials_.erase(it);
    return true;
}

}  // namespace winplat::authenticator
