// The credentials the authenticator has made, kept in memory for the life of
// the process (until reset). Private keys stay here.
//
// Looked up by id and by relying party, so that a ceremony costs the same
// with a hundred credentials held as with a hundred thousand: a hash table
// by id, and per relying party its discoverable credentials in the order they
// came, linked through the held credentials themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "authenticator/authenticator_data.h"
#include "authenticator/crypto.h"
#include "winplat/base_types.h"

namespace winplat::authenticator {

// A credential's id, relying party, authenticator, user handle and whether it
// is discoverable are the store's keys: they change only through the store.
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
    std::string authenticator;  // the id of the authenticator that holds it
    std::string user_name;          // UTF-8, as the registration's user entity gave it
    std::string user_display_name;  // UTF-8
    // Its extensions' state. The hmac-secret secrets follow from the key.
    bool hmac_secret = false;
    int cred_protect = 1;  // CTAP's userVerificationOptional unless asked
    std::optional<ByteString> cred_blob;
    bool large_blob_key = false;
    std::optional<ByteString> large_blob;
    std::size_t large_blob_original_size = 0;  // origSize of its entry
};

class CredentialStore {
    // A credential and its neighbours in each order kept.
    struct Held {
        Credential credential;
        Held *older = nullptr;
        Held *newer = nullptr;
        Held *older_resident = nullptr;
        Held *newer_resident = nullptr;
        // Among the credentials of its relying party and user handle (the
        // discoverable ones, or the others), on any authenticator, in the
        // order they came.
        Held *older_of_user = nullptr;
        Held *newer_of_user = nullptr;
        std::uint64_t arrival = 0;
    };

public:
    // Credentials along one of the orders kept, oldest first.
    template <Held *Held::*Newer>
    class Chain {
    public:
        class iterator {
        public:
            explicit iterator(Held *at) : at_(at) {}
            Credential &operator*() const { return at_->credential; }
            Credential *operator->() const { return &at_->credential; }
            iterator &operator++() {
                at_ = at_->*Newer;
                return *this;
            }
            bool operator==(const iterator &other) const { return at_ == other.at_; }
            bool operator!=(const iterator &other) const { return at_ != other.at_; }

        private:
            Held *at_;
        };
        explicit Chain(Held *oldest) : oldest_(oldest) {}
        iterator begin() const { return iterator(oldest_); }
        iterator end() const { return iterator(nullptr); }

    private:
        Held *oldest_;
    };

    CredentialStore() = default;
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // The id must not be held yet (find() says). A discoverable credential
    // replaces one of the same relying party and user handle on the same
    // authenticator, as CTAP 2.1 has an authenticator do.
    Credential &add(Credential credential);
    // The credential with this id registered for this relying party, or null.
    Credential *find(const BYTE *id, std::size_t size, const std::string &rp_id);
    // The credential with this id, whatever its relying party, or null.
    Credential *find(const ByteString &id);
    // The newest discoverable credential of the relying party and user
    // handle, whichever authenticator holds it, or null: one hash lookup.
    Credential *newest_resident(const std::string &rp_id, const ByteString &user_handle);
    // The relying party's newest discoverable credential that fits, or null:
    // the newest one at once when it fits.
    template <typename Fits>
    Credential *newest_resident_where(const std::string &rp_id, Fits fits) {
        const auto it = resident_by_rp_.find(rp_id);
        if (it == resident_by_rp_.end()) return nullptr;
        for (Held *held = it->second.newest; held != nullptr; held = held->older_resident) {
            if (fits(held->credential)) return &held->credential;
        }
        return nullptr;
    }
    // Whether there was one to remove.
    bool remove(const ByteString &id);
    // Removes every credential the authenticator holds.
    void remove_held_by(const std::string &authenticator);
    // Gives a held credential another user handle; a discoverable one
    // replaces the authenticator's credential for that user, as add() does.
    void set_user_handle(Credential &credential, ByteString user_handle);
    void clear();

    // Every credential held, oldest first.
    Chain<&Held::newer> all() const { return Chain<&Held::newer>(everyone_.oldest); }
    // The relying party's discoverable credentials, oldest first.
    Chain<&Held::newer_resident> residents(const std::string &rp_id) const;
    // Every credential of the relying party and user handle, discoverable or
    // not, on every authenticator, oldest first.
    std::vector<Credential *> of_user(const std::string &rp_id, const ByteString &user_handle) const;
    std::size_t size() const { return by_id_.size(); }

private:
    struct Ends {
        Held *oldest = nullptr;
        Held *newest = nullptr;
    };
    struct UserCredentials {
        Ends discoverable;
        Ends others;
        bool empty() const { return discoverable.oldest == nullptr && others.oldest == nullptr; }
    };

    Held *held(std::string_view id) const;
    static std::string user_key(const Credential &credential);
    static std::string rp_user_key(const std::string &rp_id, const ByteString &user_handle);
    void index_user(Held *held);
    void unindex_user(Held *held);

    // Keyed by the id's bytes as they lie in the held credential, which owns them.
    std::unordered_map<std::string_view, std::unique_ptr<Held>> by_id_;
    // Each relying party's discoverable credentials; one with none takes no room.
    std::unordered_map<std::string, Ends> resident_by_rp_;
    // Each discoverable credential with a user handle, by authenticator,
    // relying party and user handle: at most one per user, found without a scan.
    std::unordered_map<std::string, Held *> resident_by_user_;
    // Each relying party and user handle's credentials, on every
    // authenticator: the discoverable ones (at most one each, but for an empty
    // user handle) apart from the others.
    std::unordered_map<std::string, UserCredentials> by_rp_user_;
    Ends everyone_;
    std::uint64_t arrivals_ = 0;
};

}  // namespace winplat::authenticator
