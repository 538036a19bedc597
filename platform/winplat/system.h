// The system libraries the module calls besides WebAuthn and the key
// credential manager: user32, kernel32, ole32, Bluetooth and WinHTTP. On
// Windows these are the SDK's own headers; elsewhere the virtual platform's
// declarations of the same functions, records and constants.
#pragma once

#include "winplat/base_types.h"

#ifdef _WIN32
#    include <bluetoothapis.h>
#    include <combaseapi.h>
#    include <winhttp.h>
#else
#    include "winplat/bluetooth.h"
#    include "winplat/kernel32.h"
#    include "winplat/ole32.h"
#    include "winplat/user32.h"
#    include "winplat/winhttp.h"
#endif
