// This thread's last ceremony outcome (webauthn_control.h: last_outcome).
// Thread local, as the module calls the platform on its caller's thread.
#pragma once

#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

// A ceremony starts: whatever it becomes, the last one's outcome is gone.
void forget_outcome();
void record_outcome(webauthn::CeremonyOutcome outcome);

}  // namespace winplat::authenticator
