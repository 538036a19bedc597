// Which authenticator a ceremony goes to, and why the others did not get it:
// the user's pick in the dialog when the client bound one, else the dialog's
// own choice. Each routing is written down for its thread (last_routing()),
// so that a client's error can name every authenticator and what stopped it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authenticator/authenticators.h"

namespace winplat::authenticator {

// What stopped an authenticator, as last_routing() reports it.
namespace reason {
inline constexpr const char *chosen = "chosen";
inline constexpr const char *not_picked = "not chosen by the user";
inline constexpr const char *removed = "removed";
inline constexpr const char *not_platform = "not a platform authenticator, and the request asks for one";
inline constexpr const char *platform = "a platform authenticator, and the request asks for a cross-platform one";
inline constexpr const char *no_resident_keys = "cannot store discoverable credentials, which the request requires";
inline constexpr const char *no_user_verification = "cannot verify the user, which the request requires";
inline constexpr const char *no_large_blob = "has no large blob storage, which the request requires";
inline constexpr const char *holds_excluded = "holds an excluded credential";
inline constexpr const char *passed_over = "fits, but the dialog offered another first";
inline constexpr const char *no_allowed_credential = "holds none of the allowed credentials";
inline constexpr const char *no_discoverable_credential = "holds no discoverable credential of the relying party";
inline constexpr const char *not_newest = "does not hold the relying party's newest discoverable credential";
}  // namespace reason

// This thread's record, entry by entry; the reasons are the texts above.
class Routing {
public:
    void clear() { used_ = 0; }
    void add(const std::string &authenticator, const char *why);
    // The reason of an authenticator already added.
    void set(const std::string &authenticator, const char *why);
    std::vector<webauthn::RoutingStep> steps() const;

private:
    struct Entry {
        std::string authenticator;
        const char *reason;
    };
    // Kept across ceremonies, so that writing a routing down allocates nothing once warm.
    std::vector<Entry> entries_;
    std::size_t used_ = 0;
};
Routing &this_threads_routing();

struct RegistrationRoute {
    Authenticator *to = nullptr;    // null: nothing registered
    bool stopped_by_exclusion = false;  // what fits holds an excluded credential
};
// `excluded_holders`: the ids of the authenticators that hold an excluded credential.
RegistrationRoute route_registration(Authenticators &present, const RegistrationNeeds &needs,
                                     const std::optional<std::string> &picked,
                                     const std::vector<std::string_view> &excluded_holders);

}  // namespace winplat::authenticator
