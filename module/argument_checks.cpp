/*
 * Turns argument values the platform could not carry whole into exceptions. Both length checks
 * throw through one helper, so their messages share a form that names the argument, its size and
 * the limit.
 */
#include "module/argument_checks.h"

#include <cstdint>
#include <stdexcept>

namespace {

[[noreturn]] void too_long(const char *name, std::size_t size, std::size_t longest) {
    throw std::overflow_error(std::string(name) + " is too long for the platform: " + std::to_string(size) +
                              " bytes, at most " + std::to_string(longest));
}

}  // namespace

void require_no_zero_byte(const std::string &text, const char *name) {
    if (text.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(name) + " must not contain a zero byte");
    }
}

DWORD record_length(std::size_t size, const char *name) {
    constexpr std::size_t longest = UINT32_MAX;
    // UINT32_MAX itself passes, so the cast below loses nothing; 4294967296 throws.
    if (size > longest) too_long(name, size, longest);
    return static_cast<DWORD>(size);
}

void require_convertible_length(std::size_t text_size, const char *name) {
    if (text_size > kLongestConvertibleText) too_long(name, text_size, kLongestConvertibleText);
}
