// UTF-8 and UTF-16 coding shared by the platform's text functions and the
// call log. Malformed input becomes U+FFFD: each maximal ill-formed UTF-8
// subsequence gives one, and so does a lone UTF-16 surrogate.
//
// Conversions write straight into a buffer sized for the worst case instead
// of appending unit by unit: the fuzzers run every text through them several
// times per input, and the log converts every text a call receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace winplat::unicode {

// Decodes one code point starting at s[i] (i < n) and advances i past it:
// past the maximal ill-formed subsequence when the input is malformed.
inline std::uint32_t decode_utf8(const unsigned char *s, std::size_t n, std::size_t &i) {
    const unsigned char lead = s[i++];
    if (lead < 0x80) return lead;
    int extra;
    std::uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1; cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2; cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3; cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        const unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
        if (i >= n || s[i] < lower || s[i] > upper) return 0xFFFD;
        cp = (cp << 6) | (s[i++] & 0x3F);
    }
    return cp;
}

// Decodes one code point starting at units[i] (i < n), pairing surrogates
// where they pair, and advances i past it.
template <typename Unit>
std::uint32_t decode_utf16(const Unit *units, std::size_t n, std::size_t &i) {
    const std::uint32_t unit = units[i++];
    if (unit < 0xD800 || unit >= 0xE000) return unit;
    if (unit < 0xDC00 && i < n && units[i] >= 0xDC00 && units[i] < 0xE000) {
        return 0x10000 + ((unit - 0xD800) << 10) + (units[i++] - 0xDC00);
    }
    return 0xFFFD;
}

// Writes one code point as UTF-16 and returns the position after it.
template <typename Unit>
Unit *put_utf16(Unit *out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        *out++ = static_cast<Unit>(0xD800 + (cp >> 10));
        *out++ = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    } else {
        *out++ = static_cast<Unit>(cp);
    }
    return out;
}

inline std::size_t utf16_length(std::uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Writes one code point as UTF-8 and returns the position after it.
inline char *put_utf8(char *out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Converts n UTF-8 bytes to UTF-16. With Write, into out, which must have
// room for n units (no text needs more units than it has bytes); without,
// only counts. Returns the number of units.
template <bool Write, typename Unit>
std::size_t utf8_to_utf16(const unsigned char *s, std::size_t n, Unit *out) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {  // ASCII runs are the common case
            if (Write) out[units] = s[i];
            ++units;
            ++i;
            continue;
        }
        const std::uint32_t cp = decode_utf8(s, n, i);
        if (Write) {
            units = static_cast<std::size_t>(put_utf16(out + units, cp) - out);
        } else {
            units += utf16_length(cp);
        }
    }
    return units;
}

// Writes n UTF-16 units as UTF-8 into out, which has room for 3 * n bytes (a
// unit gives at most three bytes, a pair four), and returns the end.
template <typename Unit>
char *write_utf8(const Unit *units, std::size_t n, char *out) {
    for (std::size_t i = 0; i < n;) {
        if (units[i] < 0x80) {
            *out++ = static_cast<char>(units[i++]);
            continue;
        }
        out = put_utf8(out, decode_utf16(units, n, i));
    }
    return out;
}

// Converts n UTF-16 units to UTF-8. A short text goes through the stack, so
// that its string is made at its size (inline, when that is small enough).
template <typename Unit>
std::string utf16_to_utf8(const Unit *units, std::size_t n) {
    constexpr std::size_t short_text = 32;
    if (n <= short_text) {
        char buffer[3 * short_text];
        return std::string(buffer, write_utf8(units, n, buffer));
    }
    std::string out(n * 3, '\0');
    char *const begin = &out[0];
    out.resize(static_cast<std::size_t>(write_utf8(units, n, begin) - begin));
    return out;
}

}  // namespace winplat::unicode
