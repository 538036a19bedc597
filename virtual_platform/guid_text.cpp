// GUID text (ole32): "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the three
// leading fields written as numbers and the eight trailing bytes in storage
// order, upper-case hexadecimal.
#include <cstdio>
#include <string>

#include "winplat/control.h"
#include "winplat/ole32.h"
#include "winplat/status_control.h"

namespace {

constexpr int guid_text_units = 39;  // 38 characters and the terminator

// Every field has a fixed width, so the result is 38 characters for any GUID and the buffer never
// truncates it.
std::string format_guid(const GUID &guid) {
    char text[guid_text_units];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Walks the text against the shape: punctuation must match exactly, and the 32 hex digits, in
// either case, fill the 16 bytes in reading order.
std::optional<GUID> winplat::status_control::parse_guid(std::string_view text) {
    constexpr std::string_view shape = "{########-####-####-####-############}";
    // Checked first so that text[i] stays in range throughout the loop.
    if (text.size() != shape.size()) return std::nullopt;
    unsigned char bytes[16] = {};
    int nibbles = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] != '#') {
            if (text[i] != shape[i]) return std::nullopt;
            continue;
        }
        const int digit = hex_digit(text[i]);
        if (digit < 0) return std::nullopt;
        unsigned char &byte = bytes[nibbles / 2];
        // The high half comes first: for "6C", 6 stores 0x60, then C makes it 0x6C.
        byte = static_cast<unsigned char>(nibbles % 2 == 0 ? digit << 4 : byte | digit);
        ++nibbles;
    }
    // The text reads as numbers for the leading fields, whatever the host's byte order.
    GUID guid{};
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return guid;
}

WINPLAT_API int WINAPI StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax) {
    winplat::record_call("StringFromGUID2", {{"rguid", winplat::bytes_value(&rguid, sizeof(GUID))},
                                             {"cchMax", cchMax}});
    // The call is already logged here, so a faulted one still shows. The fault's code is dropped
    // because this function reports failure as 0.
    if (winplat::take_fault("StringFromGUID2")) return 0;
    // cchMax counts WCHARs including the terminator: 39 is enough, 38 returns 0 with the buffer
    // untouched.
    if (lpsz == nullptr || cchMax < guid_text_units) return 0;
    const std::string text = format_guid(rguid);
    // The last pass, i = 38, copies the terminator that c_str() supplies.
    for (int i = 0; i < guid_text_units; ++i) lpsz[i] = static_cast<WCHAR>(text.c_str()[i]);
    return guid_text_units;
}
