/*
 * Turns raw ceremony results into text and needs only its arguments. The error is returned, not
 * thrown, which leaves it to the caller how to raise it.
 */
#include "ceremonies/ceremony_results.h"

#include <cstddef>

namespace {

constexpr std::size_t kFlagsOffset = 32;
constexpr std::size_t kAaguidOffset = 37;
constexpr std::size_t kAaguidSize = 16;
constexpr std::uint8_t kAttestedCredentialData = 0x40;

}  // namespace

std::string transport_name(DWORD used_transport) {
    struct Name {
        DWORD bit;
        const char *text;
    };
    static constexpr Name names[] = {
        {WEBAUTHN_CTAP_TRANSPORT_INTERNAL, "internal"}, {WEBAUTHN_CTAP_TRANSPORT_HYBRID, "hybrid"},
        {WEBAUTHN_CTAP_TRANSPORT_USB, "usb"},           {WEBAUTHN_CTAP_TRANSPORT_NFC, "nfc"},
        {WEBAUTHN_CTAP_TRANSPORT_BLE, "ble"},
    };
    for (const Name &name : names) {
        if (used_transport & name.bit) return name.text;
    }
    return "unknown";
}

std::string aaguid_text(const ByteVector &authenticator_data) {
    // The size test comes first: the flags byte at 32 is read only when at least 37 + 16 = 53
    // bytes are there.
    if (authenticator_data.size() < kAaguidOffset + kAaguidSize ||
        (authenticator_data[kFlagsOffset] & kAttestedCredentialData) == 0) {
        return std::string();
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < kAaguidSize; ++i) {
        const std::uint8_t byte = authenticator_data[kAaguidOffset + i];
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
        // Hyphens after bytes 4, 6, 8 and 10 group the digits 8-4-4-4-12, so 32 digits and 4
        // hyphens fill the reserved 36.
        if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
    }
    return text;
}

std::runtime_error ceremony_error(const char *function, HRESULT result) {
    return std::runtime_error(std::string(function) + " failed with HRESULT: " + std::to_string(result));
}
