#include "module/conversions.h"

WideText utf8_to_wide(const std::string &text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return WideText();
    WideText wide(static_cast<std::size_t>(units), WCHAR(0));
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], units) != units) {
        return WideText();
    }
    // The count includes the terminator; the string keeps its own.
    wide.resize(static_cast<std::size_t>(units) - 1);
    return wide;
}
