// Byte strings written as hexadecimal text in tests ("A5 01", spaces ignored).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_hex {

// Spaces are skipped wherever they stand, even inside a pair, so "A 5" gives the same single byte
// as "A5". Empty text gives no bytes.
inline std::vector<std::uint8_t> bytes(const std::string &text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument(std::string("not a hex digit: ") + c);
    };
    std::vector<std::uint8_t> out;
    // -1 means no first digit is waiting; nibble yields 0 to 15, so the two cannot be confused.
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int value = nibble(c);
        if (high < 0) {
            high = value;
        } else {
            // For "A5" this is 10 << 4 | 5, which is 165 or 0xA5.
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

inline std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace test_hex
