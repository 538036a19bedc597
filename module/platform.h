// The platform interfaces the module calls. On Windows they are the system's
// own headers and DLLs; elsewhere the virtual platform declares the same
// functions, records and constants under the same names.
#pragma once

#ifdef _WIN32
#    define PLATFORM_TEXT(text) L##text
#    ifndef WIN32_LEAN_AND_MEAN
#        define WIN32_LEAN_AND_MEAN
#    endif
#    include <windows.h>
#    include <bluetoothapis.h>
#    include <combaseapi.h>
#    include <keycredmgr.h>
#    include <webauthn.h>
#    include <winhttp.h>
#else
// A wide-text literal of the platform's WCHAR type.
#    define PLATFORM_TEXT(text) u##text
#    include "winplat/bluetooth.h"
#    include "winplat/kernel32.h"
#    include "winplat/keycredmgr.h"
#    include "winplat/ole32.h"
#    include "winplat/user32.h"
#    include "winplat/webauthn.h"
#    include "winplat/win_types.h"
#    include "winplat/winhttp.h"
#endif
