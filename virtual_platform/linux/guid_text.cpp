// GUID text (ole32): "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the three
// leading fields written as numbers and the eight trailing bytes in storage
// order, upper-case hexadecimal.
#include <cstdio>
#include <string>

#include "winplat/control.h"
#include "winplat/ole32.h"

namespace {

constexpr int guid_text_units = 39;  // 38 characters and the terminator

std::string format_guid(const GUID &guid) {
    char text[guid_text_units];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace

WINPLAT_API int WINAPI StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax) {
    winplat::record_call("StringFromGUID2", {{"rguid", winplat::bytes_value(&rguid, sizeof(GUID))},
                                             {"cchMax", cchMax}});
    if (winplat::take_fault("StringFromGUID2")) return 0;
    if (lpsz == nullptr || cchMax < guid_text_units) return 0;
    const std::string text = format_guid(rguid);
    for (int i = 0; i < guid_text_units; ++i) lpsz[i] = static_cast<WCHAR>(text.c_str()[i]);
    return guid_text_units;
}
