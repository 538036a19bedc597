// The credentials the authenticator has made, kept in memory for the life of
// the process (until reset). Private keys stay here.
#pragma once

#include <string>
#include <vector>

#include "authenticator/authenticator_data.h"
#include "authenticator/crypto.h"
#include "winplat/base_types.h"

namespace winplat::authenticator {

struct Credential {
    ByteString id;
    std::string rp_id;  // UTF-8
    RpIdHash rp_id_hash{};
    ByteString user_handle;
    std::uint32_t sign_count = 0;
    // Discoverable: an assertion with an empty allow list may pick it. Every
    // credential the authenticator makes is, as a platform authenticator's are.
    bool resident = true;
    PrivateKey key;
    // The BE and BS flags its ceremonies report; a platform authenticator's
    // credentials are neither backup eligible nor backed up until a test says so.
    bool backup_eligible = false;
    bool backup_state = false;
};

class CredentialStore {
public:
    void add(Credential credential);
    // The credential with this id registered for this relying party, or null.
    Credential *find(const BYTE *id, std::size_t size, const std::string &rp_id);
    // The credential with this id, whatever its relying party, or null.
    Credential *find(const ByteString &id);
    // The most recently registered discoverable credential of the relying party, or null.
    Credential *newest_resident(const std::string &rp_id);
    // Whether there was one to remove.
    bool remove(const ByteString &id);
    const std::vector<Credential> &all() const { return credentials_; }
    void clear() { credentials_.clear(); }

private:
    std::vector<Credential> credentials_;
};

}  // namespace winplat::authenticator
