// The platform status report: how ready this machine is for WebAuthn.
#pragma once

#include <pybind11/pybind11.h>

// Asks the WebAuthn API, the key credential manager, the Bluetooth API and
// WinHTTP afresh on every call. Platform failures give fallback values, never
// exceptions; only the interpreter's own failures raise.
pybind11::dict get_platform_status();
