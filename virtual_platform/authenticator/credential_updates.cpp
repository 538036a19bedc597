// What a relying party's signals change in the credentials (webauthn_control.h:
// remove_credentials_except, set_user_details): a user's credentials on every
// authenticator, discoverable or not (as Chromium's virtual authenticators
// apply them), found through the store's index by relying party and user
// handle, each change whole under the state's lock.
#include <algorithm>

#include "authenticator/state.h"
#include "winplat/webauthn_control.h"

namespace winplat::webauthn {

using authenticator::State;
using authenticator::state;

std::vector<std::vector<std::uint8_t>> remove_credentials_except(
    const std::string &rp_id, const std::vector<std::uint8_t> &user_handle,
    const std::vector<std::vector<std::uint8_t>> &accepted_ids) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<std::vector<std::uint8_t>> removed;
    for (const authenticator::Credential *credential : s.credentials.of_user(rp_id, user_handle)) {
        if (std::find(accepted_ids.begin(), accepted_ids.end(), credential->id) == accepted_ids.end()) {
            removed.push_back(credential->id);
        }
    }
    for (const auto &id : removed) s.credentials.remove(id);
    return removed;
}

std::size_t set_user_details(const std::string &rp_id, const std::vector<std::uint8_t> &user_handle,
                             const std::string &name, const std::string &display_name) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::size_t changed = 0;
    for (authenticator::Credential *credential : s.credentials.of_user(rp_id, user_handle)) {
        credential->user_name = name;
        credential->user_display_name = display_name;
        ++changed;
    }
    return changed;
}

}  // namespace winplat::webauthn
