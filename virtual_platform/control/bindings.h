// Each component's controls, bound into _webauthn_platform by its own file.
#pragma once

#include <pybind11/pybind11.h>

#include "winplat/win_types.h"

namespace control {

// Result codes arrive from Python as signed or unsigned 32-bit numbers
// (-2147023673 or 0x800704C7); both name the same HRESULT.
HRESULT to_hresult(long long code);

void bind_webauthn(pybind11::module_ &m);
void bind_window_system(pybind11::module_ &m);
void bind_status_components(pybind11::module_ &m);

}  // namespace control
