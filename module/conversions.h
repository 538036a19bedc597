// The module's native value types and its one conversion of its own. Python
// values reach these through pybind11's standard casters (str -> std::string,
// sequence of int -> ByteVector); results go back as pybind11 objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/platform.h"

using ByteVector = std::vector<std::uint8_t>;

// UTF-16 text as the platform takes it. WCHAR is wchar_t on Windows and a
// 16-bit type on other hosts, so this is std::wstring only on Windows.
using WideText = std::basic_string<WCHAR>;

// Converts UTF-8 to terminated UTF-16 through the platform's conversion, up to
// the first zero byte. Malformed sequences become U+FFFD; if the platform
// reports failure the result is empty. Never throws on content.
WideText utf8_to_wide(const std::string &text);
