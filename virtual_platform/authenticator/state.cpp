#include "authenticator/state.h"

#include "winplat/control.h"

namespace winplat::authenticator {
namespace {

// Back to defaults; records still out are released, since no caller may
// use them across a reset.
void reset_state() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings = Settings{};
    s.authenticators = Authenticators{};
    s.attestation.forget_identities();
    s.next_override.reset();
    s.last_attestation_object.reset();
    s.credentials.clear();  // frees every private key
    s.records.clear();
}

void count_outstanding(Map &counts) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    counts.emplace_back("attestation_records",
                        static_cast<long long>(s.records.count(RecordRegistry::Kind::attestation)));
    counts.emplace_back("assertion_records", static_cast<long long>(s.records.count(RecordRegistry::Kind::assertion)));
    counts.emplace_back("credential_keys", static_cast<long long>(s.credentials.size()));
}

const bool registered = [] {
    register_reset(&reset_state);
    register_census(&count_outstanding);
    return true;
}();

}  // namespace

State &state() {
    static State *instance = new State();
    return *instance;
}

}  // namespace winplat::authenticator
