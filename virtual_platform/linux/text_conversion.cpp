// UTF-8 <-> UTF-16 conversion (kernel32's MultiByteToWideChar and
// WideCharToMultiByte), for code page CP_UTF8 only and, as on Windows with
// flags 0, replacing malformed input by U+FFFD instead of failing.
#include <climits>
#include <cstring>
#include <string>

#include "winplat/control.h"
#include "winplat/kernel32.h"
#include "unicode.h"

namespace {

using namespace winplat::unicode;

// Copies the converted units out as Windows does: a size query when the
// buffer is empty, failure (0) when it is too small or the count does not fit
// the int result (a terminated input may be longer than any int).
template <typename Unit, typename Text>
int deliver(const Text &converted, Unit *out, int capacity) {
    if (converted.size() > static_cast<std::size_t>(INT_MAX)) return 0;
    const auto size = static_cast<int>(converted.size());
    if (capacity == 0) return size;
    if (capacity < size) return 0;
    std::memcpy(out, converted.data(), converted.size() * sizeof(Unit));
    return size;
}

// The text as the call log shows it: only the units the caller vouched for,
// since a text of explicit length need not be terminated.
winplat::Value given_text(LPCWSTR text, int length) {
    if (text == nullptr || length == 0 || length < -1) return winplat::Value();
    if (length == -1) return winplat::text_value(text);
    return winplat::Value(utf16_to_utf8(text, static_cast<std::size_t>(length)));
}

}  // namespace

WINPLAT_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                           int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    winplat::record_call("MultiByteToWideChar",
                         {{"CodePage", CodePage}, {"dwFlags", dwFlags}, {"cbMultiByte", cbMultiByte},
                          {"cchWideChar", cchWideChar}});
    if (winplat::take_fault("MultiByteToWideChar")) return 0;
    if (CodePage != CP_UTF8 || dwFlags != 0 || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        return 0;
    }
    // -1: a terminated string, whose terminator is converted and counted too.
    const std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1
                                            : static_cast<std::size_t>(cbMultiByte);
    const auto *s = reinterpret_cast<const unsigned char *>(lpMultiByteStr);
    std::u16string converted;
    converted.reserve(n);
    for (std::size_t i = 0; i < n;) append_utf16(converted, decode_utf8(s, n, i));
    return deliver<WCHAR>(converted, lpWideCharStr, cchWideChar);
}

WINPLAT_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                           int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                           LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    winplat::record_call("WideCharToMultiByte",
                         {{"CodePage", CodePage}, {"dwFlags", dwFlags}, {"cchWideChar", cchWideChar},
                          {"cbMultiByte", cbMultiByte}, {"text", given_text(lpWideCharStr, cchWideChar)}});
    if (winplat::take_fault("WideCharToMultiByte")) return 0;
    // For CP_UTF8 Windows requires both default-character arguments to be null.
    if (CodePage != CP_UTF8 || dwFlags != 0 || lpWideCharStr == nullptr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
        return 0;
    }
    std::size_t n = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[n] != 0) ++n;
        ++n;
    } else {
        n = static_cast<std::size_t>(cchWideChar);
    }
    const std::string converted = utf16_to_utf8(lpWideCharStr, n);
    return deliver<CHAR>(converted, lpMultiByteStr, cbMultiByte);
}
