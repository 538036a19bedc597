// The request a client binds to this thread's next ceremony
// (webauthn_control.h: bind_next_registration, bind_next_assertion). Thread
// local: the module calls the platform on the caller's thread, so a binding
// reaches exactly the ceremony its client runs next, and no other thread's.
#pragma once

#include <optional>

#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

// This thread's binding, taken: the next ceremony of the kind uses it once.
std::optional<webauthn::NextRegistration> take_next_registration();
std::optional<webauthn::NextAssertion> take_next_assertion();

}  // namespace winplat::authenticator
