/*
 * Keeps the held credentials by id and threads them into linked lists: one of them all, one per
 * relying party for the discoverable ones, and two per relying party and user handle. The id map
 * owns the nodes; the lists and the other maps only point at them, so remove unlinks a node
 * everywhere before erasing it. Adding a credential, or giving it another user handle, can remove
 * the discoverable one it replaces. Nothing here locks, so callers hold the state's lock around
 * each call and for as long as they use a returned pointer.
 */
#include "authenticator/credential_store.h"

#include <string>
#include <utility>
#include <vector>

namespace winplat::authenticator {
namespace {

// The view borrows the bytes and does not copy them. With size 0 the pointer is not used at all,
// so it may be null.
std::string_view bytes_view(const BYTE *data, std::size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char *>(data), size);
}

// Each order is a list linked through the held credentials, by the pair of
// links named here.
template <typename Held, typename Ends, Held *Held::*Older, Held *Held::*Newer>
struct Order {
    // Puts the node at the newest end. In an empty list it becomes the oldest as well.
    static void append(Ends &ends, Held *held) {
        held->*Older = ends.newest;
        held->*Newer = nullptr;
        (ends.newest != nullptr ? ends.newest->*Newer : ends.oldest) = held;
        ends.newest = held;
    }
    // A missing neighbour means the node was at that end, so the end itself moves. The node's own
    // links are left as they were.
    static void unlink(Ends &ends, Held *held) {
        Held *older = held->*Older;
        Held *newer = held->*Newer;
        (older != nullptr ? older->*Newer : ends.oldest) = newer;
        (newer != nullptr ? newer->*Older : ends.newest) = older;
    }
};

}  // namespace

CredentialStore::Held *CredentialStore::held(std::string_view id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second.get();
}

// The handle needs no length because it comes last. Authenticator "a" with relying party "bc"
// begins "1:a2:bc", while "ab" with "c" begins "2:ab1:c".
std::string CredentialStore::user_key(const Credential &credential) {
    // Length-prefixed, so that no two triples make the same key.
    std::string key = std::to_string(credential.authenticator.size()) + ':' + credential.authenticator +
                      std::to_string(credential.rp_id.size()) + ':' + credential.rp_id;
    key.append(credential.user_handle.begin(), credential.user_handle.end());
    return key;
}

// Leaves the authenticator out, so one entry gathers a user's credentials from all authenticators,
// unlike user_key.
std::string CredentialStore::rp_user_key(const std::string &rp_id, const ByteString &user_handle) {
    std::string key = std::to_string(rp_id.size()) + ':' + rp_id;
    key.append(user_handle.begin(), user_handle.end());
    return key;
}

void CredentialStore::index_user(Held *added) {
    const Credential &credential = added->credential;
    // In arrival order, though a credential given another user handle comes
    // late: walked from the newest, past the few that came after it.
    UserCredentials &of_user = by_rp_user_[rp_user_key(credential.rp_id, credential.user_handle)];
    Ends &ends = credential.resident ? of_user.discoverable : of_user.others;
    Held *before = ends.newest;
    while (before != nullptr && before->arrival > added->arrival) before = before->older_of_user;
    // The node goes in just after before, or at the oldest end if nothing arrived earlier. With
    // arrivals 1, 4, 7 held and 5 coming in, the walk stops at 4 and 7 becomes the newer
    // neighbour.
    added->older_of_user = before;
    added->newer_of_user = before != nullptr ? before->newer_of_user : ends.oldest;
    (before != nullptr ? before->newer_of_user : ends.oldest) = added;
    (added->newer_of_user != nullptr ? added->newer_of_user->older_of_user : ends.newest) = added;
    if (!credential.resident) return;
    // Credentials without a user handle never replace one another.
    if (credential.user_handle.empty()) return;
    const auto [it, inserted] = resident_by_user_.emplace(user_key(credential), added);
    if (inserted) return;
    Held *replaced = it->second;
    // The entry is pointed at the new node before the old one is removed, so that unindex_user
    // finds it no longer names the old node and leaves it alone.
    it->second = added;
    // Copied because remove frees the credential that owns the original id.
    const ByteString replaced_id = replaced->credential.id;
    remove(replaced_id);
}

// Finds the entries by the credential's present handle and residency, so it must run before either
// changes. The node must be indexed: the lookup result is used without a test.
void CredentialStore::unindex_user(Held *removed) {
    const Credential &credential = removed->credential;
    const auto of_user = by_rp_user_.find(rp_user_key(credential.rp_id, credential.user_handle));
    Order<Held, Ends, &Held::older_of_user, &Held::newer_of_user>::unlink(
        credential.resident ? of_user->second.discoverable : of_user->second.others, removed);
    if (of_user->second.empty()) by_rp_user_.erase(of_user);
    if (!credential.resident || credential.user_handle.empty()) return;
    const auto it = resident_by_user_.find(user_key(credential));
    // The entry may already name a replacement, put there by index_user, and must then survive.
    if (it != resident_by_user_.end() && it->second == removed) resident_by_user_.erase(it);
}

Credential &CredentialStore::add(Credential credential) {
    auto owned = std::make_unique<Held>();
    owned->credential = std::move(credential);
    Held *added = owned.get();
    // Counts up and is not reset by clear, so arrivals are unique and give the order in which
    // credentials came.
    added->arrival = ++arrivals_;
    const ByteString &id = added->credential.id;
    // The map's key is a view of the id inside the node, which stays at one address while it is
    // held. A held credential's id must therefore not change, and the id added must not be held
    // already.
    by_id_.emplace(bytes_view(id.data(), id.size()), std::move(owned));

    Order<Held, Ends, &Held::older, &Held::newer>::append(everyone_, added);
    if (added->credential.resident) {
        Order<Held, Ends, &Held::older_resident, &Held::newer_resident>::append(
            resident_by_rp_[added->credential.rp_id], added);
    }
    index_user(added);
    return added->credential;
}

// A credential that belongs to another relying party is reported as not found.
Credential *CredentialStore::find(const BYTE *id, std::size_t size, const std::string &rp_id) {
    Held *found = held(bytes_view(id, size));
    return found != nullptr && found->credential.rp_id == rp_id ? &found->credential : nullptr;
}

Credential *CredentialStore::find(const ByteString &id) {
    Held *found = held(bytes_view(id.data(), id.size()));
    return found != nullptr ? &found->credential : nullptr;
}

Credential *CredentialStore::newest_resident(const std::string &rp_id, const ByteString &user_handle) {
    const auto it = by_rp_user_.find(rp_user_key(rp_id, user_handle));
    if (it == by_rp_user_.end() || it->second.discoverable.newest == nullptr) return nullptr;
    return &it->second.discoverable.newest->credential;
}

bool CredentialStore::remove(const ByteString &id) {
    const auto it = by_id_.find(bytes_view(id.data(), id.size()));
    if (it == by_id_.end()) return false;
    Held *removed = it->second.get();
    // Reads the credential's handle and relying party, so it has to come before the erase that
    // frees them.
    unindex_user(removed);
    Order<Held, Ends, &Held::older, &Held::newer>::unlink(everyone_, removed);
    if (removed->credential.resident) {
        const auto rp = resident_by_rp_.find(removed->credential.rp_id);
        Order<Held, Ends, &Held::older_resident, &Held::newer_resident>::unlink(rp->second, removed);
        if (rp->second.oldest == nullptr) resident_by_rp_.erase(rp);
    }
    by_id_.erase(it);  // frees the credential and its key
    return true;
}

void CredentialStore::remove_held_by(const std::string &authenticator) {
    // The ids are copied out first, since removing a credential during the walk would free the
    // node the walk stands on.
    std::vector<ByteString> ids;
    for (const Credential &credential : all()) {
        if (credential.authenticator == authenticator) ids.push_back(credential.id);
    }
    for (const ByteString &id : ids) remove(id);
}

void CredentialStore::set_user_handle(Credential &credential, ByteString user_handle) {
    Held *at = held(bytes_view(credential.id.data(), credential.id.size()));
    // Taken out under the old handle and put back under the new one; both steps build their keys
    // from the field as it stands. The arrival number is kept, so the credential does not become
    // the newest by being renamed.
    unindex_user(at);
    credential.user_handle = std::move(user_handle);
    index_user(at);
}

CredentialStore::Chain<&CredentialStore::Held::newer_resident> CredentialStore::residents(
    const std::string &rp_id) const {
    const auto it = resident_by_rp_.find(rp_id);
    return Chain<&Held::newer_resident>(it == resident_by_rp_.end() ? nullptr : it->second.oldest);
}

std::vector<Credential *> CredentialStore::of_user(const std::string &rp_id, const ByteString &user_handle) const {
    std::vector<Credential *> out;
    const auto it = by_rp_user_.find(rp_user_key(rp_id, user_handle));
    if (it == by_rp_user_.end()) return out;
    // The two lists merged by arrival.
    Held *discoverable = it->second.discoverable.oldest;
    Held *other = it->second.others.oldest;
    while (discoverable != nullptr || other != nullptr) {
        // A reference to whichever cursor is older, so that advancing next advances that list.
        // Discoverable arrivals 2 and 5 with another at 3 come out as 2, 3, 5.
        Held *&next = other == nullptr || (discoverable != nullptr && discoverable->arrival < other->arrival)
                          ? discoverable
                          : other;
        out.push_back(&next->credential);
        next = next->newer_of_user;
    }
    return out;
}

void CredentialStore::clear() {
    resident_by_user_.clear();
    by_rp_user_.clear();
    resident_by_rp_.clear();
    // Frees the nodes, after the maps that point at them have been emptied.
    by_id_.clear();
    everyone_ = Ends{};
}

}  // namespace winplat::authenticator
