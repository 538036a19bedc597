// Each component's controls, bound into _webauthn_platform by its own file.
#pragma once

#include <pybind11/pybind11.h>

#include "winplat/base_types.h"

namespace control {

// Result codes arrive from Python as signed or unsigned 32-bit numbers
// (-2147023673 or 0x800704C7); both name the same HRESULT.
HRESULT to_hresult(long long code);

// Both hosts: the stand-ins for webauthn.dll and KeyCredMgr.dll.
void bind_webauthn(pybind11::module_ &m);
void bind_key_credential_manager(pybind11::module_ &m);

// The controls of the Linux-only stand-ins (window system, Bluetooth,
// WinHTTP). On Windows the same names exist and raise NotImplementedError,
// since the system's own libraries answer there.
void bind_window_system(pybind11::module_ &m);
void bind_radio_and_network(pybind11::module_ &m);

}  // namespace control
