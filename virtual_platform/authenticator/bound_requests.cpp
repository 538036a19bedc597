/*
 * Keeps at most one pending registration and one pending assertion per thread and hands each out
 * once. A bind checks the request first and stores it last, so a rejected one throws and leaves
 * the earlier binding as it was, while an accepted one replaces it. Taking empties the slot at
 * once, so a ceremony that then fails does not pass its request on to the next.
 */
#include "authenticator/bound_requests.h"

#include <stdexcept>
#include <utility>

#include "authenticator/state.h"

namespace winplat::authenticator {
namespace {

thread_local std::optional<webauthn::NextRegistration> next_registration;
thread_local std::optional<webauthn::NextAssertion> next_assertion;

// The user can pick only an authenticator the dialog shows.
void require_present(const std::optional<std::string> &picked) {
    // Without a pick there is nothing to look up and the state lock is not taken. The lock ends
    // with this call, so the check holds only for the moment of binding.
    if (!picked) return;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.authenticators.find(*picked) == nullptr) {
        throw std::invalid_argument("no authenticator has the id '" + *picked + "'");
    }
}

template <typename T>
std::optional<T> take(std::optional<T> &slot) {
    // Moving from an optional leaves it engaged with a moved-from value; the reset is what empties
    // the slot.
    std::optional<T> taken = std::move(slot);
    slot.reset();
    return taken;
}

}  // namespace

std::optional<webauthn::NextRegistration> take_next_registration() { return take(next_registration); }
std::optional<webauthn::NextAssertion> take_next_assertion() { return take(next_assertion); }

}  // namespace winplat::authenticator

namespace winplat::webauthn {

namespace {

void require_salts(const std::optional<PrfEval> &salts) {
    if (!salts) return;
    // The second salt may be absent, the first may not.
    if (salts->first.size() != 32 || (salts->second && salts->second->size() != 32)) {
        throw std::invalid_argument("prf_eval salts must be 32 bytes each, as hmac-secret takes them");
    }
}

}  // namespace

void bind_next_registration(NextRegistration request) {
    if (request.user_id && (request.user_id->empty() || request.user_id->size() > WEBAUTHN_MAX_USER_ID_LENGTH)) {
        throw std::invalid_argument("user_id must be 1 to 64 bytes, as WebAuthn requires");
    }
    authenticator::require_present(request.authenticator);
    if (request.cred_protect && (*request.cred_protect < 1 || *request.cred_protect > 3)) {
        throw std::invalid_argument("cred_protect must be 1, 2 or 3");
    }
    require_salts(request.prf_eval);
    authenticator::next_registration = std::move(request);
}

void bind_next_assertion(NextAssertion request) {
    authenticator::require_present(request.authenticator);
    require_salts(request.prf_eval);
    // One assertion either reads the blob or writes it.
    if (request.large_blob_read && request.large_blob_write) {
        throw std::invalid_argument("large_blob_read and large_blob_write cannot both be given");
    }
    if (request.appid && request.appid->empty()) throw std::invalid_argument("appid must not be empty");
    authenticator::next_assertion = std::move(request);
}

// Clears the calling thread's slots only.
void clear_bound_requests() {
    authenticator::next_registration.reset();
    authenticator::next_assertion.reset();
}

}  // namespace winplat::webauthn
