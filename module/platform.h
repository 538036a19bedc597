// The platform interfaces the module calls, by their platform names. The
// WebAuthn and key credential manager declarations are our own on every host
// (the SDK headers that ship with some toolchains predate what the module
// uses); the rest are the system's headers on Windows and the virtual
// platform's declarations elsewhere.
#pragma once

#include "winplat/keycredmgr.h"
#include "winplat/system.h"
#include "winplat/webauthn.h"
