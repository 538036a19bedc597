// UTF-8 <-> UTF-16 conversion: utf8_to_wide and the platform's
// MultiByteToWideChar / WideCharToMultiByte behind it. The input is read both
// as UTF-8 bytes and as UTF-16 units. glibc's iconv, which refuses every
// malformed sequence, is the independent judge of what is valid and of what
// a valid text must convert to.
#include <iconv.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "module/conversions.h"
#include "winplat/control.h"

namespace {

using Units = std::vector<WCHAR>;
using Bytes = std::vector<char>;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

// A descriptor per direction, opened once: iconv_open builds its conversion
// steps anew on every call.
iconv_t open_converter(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv_open");
    return cd;
}

iconv_t from_utf8() {
    static const iconv_t cd = open_converter("UTF-16LE", "UTF-8");
    return cd;
}

iconv_t from_utf16() {
    static const iconv_t cd = open_converter("UTF-8", "UTF-16LE");
    return cd;
}

// The strict converter: nullopt when the input holds any malformed sequence.
std::optional<Bytes> iconv_convert(iconv_t cd, const void *data, std::size_t size) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    Bytes out(size * 4 + 4);
    char *in = const_cast<char *>(static_cast<const char *>(data));
    char *op = out.data();
    std::size_t in_left = size, out_left = out.size();
    const std::size_t r = iconv(cd, &in, &in_left, &op, &out_left);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

std::optional<Units> strict_utf8_to_utf16(const char *data, std::size_t size) {
    auto bytes = iconv_convert(from_utf8(), data, size);
    if (!bytes) return std::nullopt;
    Units units(bytes->size() / 2);
    std::memcpy(units.data(), bytes->data(), units.size() * 2);
    return units;
}

bool valid_utf8(const Bytes &bytes) { return iconv_convert(from_utf8(), bytes.data(), bytes.size()).has_value(); }

bool valid_utf16(const WCHAR *units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const WCHAR u = units[i];
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 1 == n || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return false;
            ++i;
        } else if (u >= 0xDC00 && u < 0xE000) {
            return false;
        }
    }
    return true;
}

bool holds(const Units &units, WCHAR unit) {
    for (WCHAR u : units) {
        if (u == unit) return true;
    }
    return false;
}

// Size query, then a buffer of exactly that size (so a write past it is
// caught), then one unit too small, which must fail.
Units to_utf16(const char *data, int length) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, data, length, nullptr, 0);
    require(count > 0, "MultiByteToWideChar size query failed on input it must take");
    Units units(static_cast<std::size_t>(count));
    require(MultiByteToWideChar(CP_UTF8, 0, data, length, units.data(), count) == count,
            "MultiByteToWideChar wrote a count other than its size query");
    if (count > 1) {
        Units small(static_cast<std::size_t>(count) - 1);
        require(MultiByteToWideChar(CP_UTF8, 0, data, length, small.data(), count - 1) == 0,
                "MultiByteToWideChar took a buffer too small");
    }
    return units;
}

Bytes to_utf8(const WCHAR *units, int length) {
    const int count = WideCharToMultiByte(CP_UTF8, 0, units, length, nullptr, 0, nullptr, nullptr);
    require(count > 0, "WideCharToMultiByte size query failed on input it must take");
    Bytes bytes(static_cast<std::size_t>(count));
    require(WideCharToMultiByte(CP_UTF8, 0, units, length, bytes.data(), count, nullptr, nullptr) == count,
            "WideCharToMultiByte wrote a count other than its size query");
    if (count > 1) {
        Bytes small(static_cast<std::size_t>(count) - 1);
        require(WideCharToMultiByte(CP_UTF8, 0, units, length, small.data(), count - 1, nullptr, nullptr) == 0,
                "WideCharToMultiByte took a buffer too small");
    }
    return bytes;
}

void check_utf8_input(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > INT_MAX / 4) return;
    // An exact-size copy: nothing may be read past the given length.
    const Bytes input(data, data + size);
    const Units wide = to_utf16(input.data(), static_cast<int>(size));
    require(wide.size() <= size, "more UTF-16 units than UTF-8 bytes");
    require(valid_utf16(wide.data(), wide.size()), "UTF-16 result holds a lone surrogate");

    const auto expected = strict_utf8_to_utf16(input.data(), size);
    if (expected) {
        require(wide == *expected, "valid UTF-8 converted to other UTF-16 than iconv's");
    } else {
        require(holds(wide, 0xFFFD), "malformed UTF-8 converted without a replacement character");
    }

    const Bytes back = to_utf8(wide.data(), static_cast<int>(wide.size()));
    require(valid_utf8(back), "UTF-16 -> UTF-8 gave malformed UTF-8");
    if (expected) require(back == input, "valid UTF-8 -> UTF-16 -> UTF-8 is not the identity");
    require(to_utf16(back.data(), static_cast<int>(back.size())) == wide, "second round trip changed the text");

    // utf8_to_wide reads a terminated string: up to the first zero byte.
    const std::string text(input.begin(), input.end());
    const WideText converted = utf8_to_wide(text);
    require(converted.c_str()[converted.size()] == 0, "utf8_to_wide result not terminated");
    const std::size_t prefix = std::strlen(text.c_str());
    if (prefix == 0) {
        require(converted.empty(), "utf8_to_wide of an empty text is not empty");
        return;
    }
    const Units prefix_units = to_utf16(text.c_str(), static_cast<int>(prefix));
    require(Units(converted.begin(), converted.end()) == prefix_units, "utf8_to_wide differs from its prefix");
    require(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0) ==
                static_cast<int>(prefix_units.size()) + 1,
            "terminated size query does not count the terminator once");
}

void check_utf16_input(const std::uint8_t *data, std::size_t size) {
    const std::size_t n = size / 2;
    if (n == 0 || n > INT_MAX / 4) return;
    Units input(n);
    std::memcpy(input.data(), data, n * 2);
    const Bytes utf8 = to_utf8(input.data(), static_cast<int>(n));
    require(utf8.size() <= 3 * n, "more than three UTF-8 bytes per UTF-16 unit");
    require(valid_utf8(utf8), "UTF-16 -> UTF-8 gave malformed UTF-8");

    const auto expected = iconv_convert(from_utf16(), input.data(), n * 2);
    if (expected) {
        require(utf8 == *expected, "valid UTF-16 converted to other UTF-8 than iconv's");
        require(to_utf16(utf8.data(), static_cast<int>(utf8.size())) == input,
                "valid UTF-16 -> UTF-8 -> UTF-16 is not the identity");
    } else {
        require(std::string(utf8.begin(), utf8.end()).find("\xEF\xBF\xBD") != std::string::npos,
                "lone surrogate converted without a replacement character");
    }

    // Terminated form: up to the first zero unit, which is counted.
    Units terminated = input;
    terminated.push_back(0);
    std::size_t prefix = 0;
    while (terminated[prefix] != 0) ++prefix;
    const Bytes whole = to_utf8(terminated.data(), -1);
    require(!whole.empty() && whole.back() == 0, "terminated conversion lost its terminator");
    if (prefix > 0) {
        Bytes expected_whole = to_utf8(terminated.data(), static_cast<int>(prefix));
        expected_whole.push_back(0);
        require(whole == expected_whole, "terminated conversion differs from its prefix");
    } else {
        require(whole.size() == 1, "empty terminated text gave more than its terminator");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    check_utf8_input(data, size);
    check_utf16_input(data, size);
    // Log entries kept past the input's return would make libFuzzer suspect
    // a leak and run the input a second time (and the log grow without end).
    winplat::clear_calls();
    return 0;
}
