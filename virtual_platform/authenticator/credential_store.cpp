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

Credential *CredentialStore::newest(const std::string &rp_id) {
    for (auto it = credentials_.rbegin(); it != credentials_.rend(); ++it) {
        if (it->rp_id == rp_id) return &*it;
    }
    return nullptr;
}

}  // namespace winplat::authenticator
