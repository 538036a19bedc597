// GUID text (ole32).
#pragma once

#include "winplat/base_types.h"

WINPLAT_API int WINAPI StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);
