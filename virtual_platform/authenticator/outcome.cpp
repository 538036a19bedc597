/*
 * Keeps at most one ceremony outcome per thread: recording replaces it, forgetting empties it, and
 * last_outcome returns a copy that leaves it in place.
 */
#include "authenticator/outcome.h"

#include <utility>

namespace winplat::authenticator {
namespace {

thread_local std::optional<webauthn::CeremonyOutcome> last;

}  // namespace

void forget_outcome() { last.reset(); }

void record_outcome(webauthn::CeremonyOutcome outcome) { last = std::move(outcome); }

}  // namespace winplat::authenticator

namespace winplat::webauthn {

std::optional<CeremonyOutcome> last_outcome() { return authenticator::last; }

}  // namespace winplat::webauthn
