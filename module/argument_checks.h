// Checks of what a ceremony is about to hand the platform, made before any
// platform call (the owner window's start included), so that a refused call
// leaves no trace. pybind11's standard translation turns std::invalid_argument
// into ValueError and std::overflow_error into OverflowError.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#include "module/platform.h"

// The platform reads a relying-party id up to its first zero byte, so
// "example.com\0.attacker.org" would be signed as "example.com" while a caller
// vetted the whole text. Throws std::invalid_argument
// "<name> must not contain a zero byte".
void require_no_zero_byte(const std::string &text, const char *name);

// The platform's records carry byte lengths as 32-bit DWORDs: `size` as one,
// or std::overflow_error when it does not fit (rather than a length that
// wraps and sends a truncated array).
DWORD record_length(std::size_t size, const char *name);

// Texts reach the platform through a UTF-16 conversion that counts in int,
// the terminator included. A text of more bytes than that would fail to
// convert and go out empty; std::overflow_error instead.
void require_convertible_length(std::size_t text_size, const char *name);

// The longest text require_convertible_length lets through: the count has
// room for it and its terminator.
constexpr std::size_t kLongestConvertibleText = static_cast<std::size_t>(INT_MAX) - 1;
