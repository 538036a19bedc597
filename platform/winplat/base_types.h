// The host's base types for the platform declarations: on Windows they come
// from windows.h, elsewhere from our own declarations of the same names.
// Also how a platform function is declared (WINPLAT_API) and how a wide-text
// literal of the platform's WCHAR type is written (PLATFORM_TEXT).
#pragma once

#ifdef _WIN32
#    ifndef WIN32_LEAN_AND_MEAN
#        define WIN32_LEAN_AND_MEAN
#    endif
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <windows.h>
// The virtual platform's DLLs (built with WINPLAT_STAND_IN) export the
// platform's functions; everyone else imports them.
#    ifdef WINPLAT_STAND_IN
#        define WINPLAT_API extern "C" __declspec(dllexport)
#    else
#        define WINPLAT_API extern "C"
#    endif
#    define PLATFORM_TEXT(text) L##text
#else
#    include "winplat/win_types.h"
#    define WINPLAT_API extern "C" __attribute__((visibility("default")))
#    define PLATFORM_TEXT(text) u##text
#endif
