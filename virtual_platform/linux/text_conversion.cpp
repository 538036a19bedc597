// UTF-8 <-> UTF-16 conversion (kernel32's MultiByteToWideChar and
// WideCharToMultiByte), for code page CP_UTF8 only and, as on Windows with
// flags 0, replacing malformed input by U+FFFD instead of failing.
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "winplat/control.h"
#include "winplat/kernel32.h"
#include "unicode.h"

namespace {

using namespace winplat::unicode;

// The text as the call log shows it: only the units the caller vouched for,
// since a text of explicit length need not be terminated.
bool loggable(LPCWSTR text, int length) { return text != nullptr && length != 0 && length >= -1; }

std::size_t given_units(LPCWSTR text, int length) {
    if (length != -1) return static_cast<std::size_t>(length);
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

WINPLAT_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                           int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    winplat::FieldWriter fields;
    fields.key("CodePage").integer(CodePage).key("dwFlags").integer(dwFlags);
    fields.key("cbMultiByte").integer(cbMultiByte).key("cchWideChar").integer(cchWideChar);
    winplat::record_call("MultiByteToWideChar", std::move(fields));
    if (winplat::take_fault("MultiByteToWideChar")) return 0;
    if (CodePage != CP_UTF8 || dwFlags != 0 || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        return 0;
    }
    // -1: a terminated string, whose terminator is converted and counted too.
    const std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1
                                            : static_cast<std::size_t>(cbMultiByte);
    const auto *s = reinterpret_cast<const unsigned char *>(lpMultiByteStr);
    const auto capacity = static_cast<std::size_t>(cchWideChar);
    // As Windows: a size query when the buffer is empty, failure (0) when it is
    // too small or the count does not fit the int result (a terminated input
    // may be longer than any int), and then nothing written. A buffer of n
    // units always suffices.
    if (capacity >= n) return static_cast<int>(utf8_to_utf16<true>(s, n, lpWideCharStr));
    const std::size_t units = utf8_to_utf16<false>(s, n, lpWideCharStr);
    if (units > static_cast<std::size_t>(INT_MAX)) return 0;
    if (capacity == 0) return static_cast<int>(units);
    if (capacity < units) return 0;
    return static_cast<int>(utf8_to_utf16<true>(s, n, lpWideCharStr));
}

WINPLAT_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                           int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                           LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // The logged text is also the result, but for the terminator of a
    // terminated text: converted once, for both.
    const bool readable = loggable(lpWideCharStr, cchWideChar);
    std::string converted = readable ? utf16_to_utf8(lpWideCharStr, given_units(lpWideCharStr, cchWideChar))
                                     : std::string();
    winplat::FieldWriter fields(64 + converted.size());
    fields.key("CodePage").integer(CodePage).key("dwFlags").integer(dwFlags);
    fields.key("cchWideChar").integer(cchWideChar).key("cbMultiByte").integer(cbMultiByte);
    fields.key("text");
    if (readable) {
        fields.text_utf8(converted);
    } else {
        fields.none();
    }
    winplat::record_call("WideCharToMultiByte", std::move(fields));
    if (winplat::take_fault("WideCharToMultiByte")) return 0;
    // For CP_UTF8 Windows requires both default-character arguments to be null.
    if (CodePage != CP_UTF8 || dwFlags != 0 || lpWideCharStr == nullptr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
        return 0;
    }
    if (cchWideChar == -1) converted.push_back('\0');
    // A size query when the buffer is empty, failure (0) when it is too small
    // or the count does not fit the int result.
    if (converted.size() > static_cast<std::size_t>(INT_MAX)) return 0;
    const auto size = static_cast<int>(converted.size());
    if (cbMultiByte == 0) return size;
    if (cbMultiByte < size) return 0;
    std::memcpy(lpMultiByteStr, converted.data(), converted.size());
    return size;
}
