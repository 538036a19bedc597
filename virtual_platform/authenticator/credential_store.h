// The credentials the authenticator has made, kept in memory for the life of
// the process (until reset). Private keys stay here.
#pragma once

#include <string>
#include <vector>

#include "authenticator/crypto.h"
#include "winplat/base_types.h"

namespace winplat::authenticator {

struct Credential {
    ByteString id;
    std::string rp_id;  // UTF-8
    ByteString user_handle;
    std::uint32_t sign_count = 0;
    PrivateKey key;
};

class CredentialStore {
public:
    void add(Credential credential);
    // The credential with this id registered for this relying party, or null.
    Credential *find(const BYTE *id, std::size_t size, const std::string &rp_id);
    // The most recently registered credential of the relying party, or null.
    Credential *newest(const std::string &rp_id);
    const std::vector<Credential> &all() const { return credentials_; }
    void clear() { credentials_.clear(); }

private:
    std::vector<Credential> credentials_;
};

}  // namespace winplat::authenticator
