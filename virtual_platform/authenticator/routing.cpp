#include "authenticator/routing.h"

#include <algorithm>

namespace winplat::authenticator {

void Routing::add(const std::string &authenticator, const char *why) {
    if (used_ == entries_.size()) entries_.emplace_back();
    entries_[used_].authenticator = authenticator;
    entries_[used_].reason = why;
    ++used_;
}

void Routing::set(const std::string &authenticator, const char *why) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (entries_[i].authenticator == authenticator) entries_[i].reason = why;
    }
}

std::vector<webauthn::RoutingStep> Routing::steps() const {
    std::vector<webauthn::RoutingStep> out;
    for (std::size_t i = 0; i < used_; ++i) out.push_back({entries_[i].authenticator, entries_[i].reason});
    return out;
}

Routing &this_threads_routing() {
    thread_local Routing routing;
    return routing;
}

RegistrationRoute route_registration(Authenticators &present, const RegistrationNeeds &needs,
                                     const std::optional<std::string> &picked,
                                     const std::vector<std::string_view> &excluded_holders) {
    Routing &routing = this_threads_routing();
    routing.clear();
    const auto holds_excluded = [&](const Authenticator &candidate) {
        return std::find(excluded_holders.begin(), excluded_holders.end(), candidate.id) != excluded_holders.end();
    };
    RegistrationRoute route;
    if (picked) {
        // The user's pick: the others are never asked.
        for (const Authenticator &candidate : present.all()) {
            routing.add(candidate.id, candidate.id == *picked ? reason::chosen : reason::not_picked);
        }
        Authenticator *chosen = present.find(*picked);
        if (chosen == nullptr) {
            routing.add(*picked, reason::removed);
            return route;
        }
        if (const char *stop = what_stops(*chosen, needs)) {
            routing.set(chosen->id, stop);
        } else if (holds_excluded(*chosen)) {
            routing.set(chosen->id, reason::holds_excluded);
            route.stopped_by_exclusion = true;
        } else {
            route.to = chosen;
        }
        return route;
    }
    // The dialog's choice among those that fit; one holding an excluded
    // credential is passed over, as a user would not pick it.
    std::vector<Authenticator *> fitting;
    for (Authenticator &candidate : present.all()) {
        const char *stop = what_stops(candidate, needs);
        if (stop == nullptr && holds_excluded(candidate)) {
            stop = reason::holds_excluded;
            route.stopped_by_exclusion = true;
        }
        routing.add(candidate.id, stop != nullptr ? stop : reason::passed_over);
        if (stop == nullptr) fitting.push_back(&candidate);
    }
    route.to = preferred(fitting, needs.hints);
    if (route.to != nullptr) {
        routing.set(route.to->id, reason::chosen);
        route.stopped_by_exclusion = false;
    }
    return route;
}

}  // namespace winplat::authenticator

namespace winplat::webauthn {

std::vector<RoutingStep> last_routing() { return authenticator::this_threads_routing().steps(); }

}  // namespace winplat::webauthn
