// What a ceremony's result is read into: the transport name and the AAGUID
// text from arbitrary authenticator data and transport bits, and the error
// text of a failed call. Input: 4 bytes of dwUsedTransport and of a result
// code, then the authenticator data.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ceremonies/ceremony_results.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

// Takes four bytes off the front by moving the caller's pointer and size. With fewer than four
// left it returns 0 and consumes nothing, so those bytes go to the next reader. memcpy is used
// because the data need not be aligned.
DWORD take_dword(const std::uint8_t *&data, std::size_t &size) {
    DWORD value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

// With several known bits set, the name of any one of them is accepted, so no order of preference
// is imposed.
void check_transport(DWORD used_transport) {
    struct Known {
        const char *name;
        DWORD bit;
    };
    static constexpr Known known[] = {{"internal", WEBAUTHN_CTAP_TRANSPORT_INTERNAL},
                                      {"hybrid", WEBAUTHN_CTAP_TRANSPORT_HYBRID},
                                      {"usb", WEBAUTHN_CTAP_TRANSPORT_USB},
                                      {"nfc", WEBAUTHN_CTAP_TRANSPORT_NFC},
                                      {"ble", WEBAUTHN_CTAP_TRANSPORT_BLE}};
    const std::string name = transport_name(used_transport);
    DWORD any_known = 0;
    for (const Known &k : known) {
        // When the loop ends without a match, this holds all five bits, which the test for
        // "unknown" needs.
        any_known |= k.bit;
        if (name == k.name) {
            require((used_transport & k.bit) != 0, "transport named by a bit that is not set");
            return;
        }
    }
    require(name == "unknown", "transport is none of the six names");
    require((used_transport & any_known) == 0, "\"unknown\" although a known transport bit is set");
}

// Upper-case digits give -1, so the text must be lower case.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void check_aaguid(const ByteVector &data) {
    const std::string text = aaguid_text(data);
    // The size test comes first, so byte 32 is read only when it exists. The 53 is 37 bytes of
    // fixed data plus the 16 of the AAGUID.
    const bool attested = data.size() >= 53 && (data[32] & 0x40) != 0;
    if (!attested) {
        require(text.empty(), "AAGUID text without attested credential data");
        return;
    }
    require(text.size() == 36, "AAGUID text is not 36 characters");
    std::size_t byte = 37;
    // Sixteen bytes make 32 digits, and four hyphens bring that to 36. Every group between hyphens
    // has an even length, so a pair never straddles a hyphen and i + 1 stays inside the text.
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            require(text[i] == '-', "AAGUID text without its hyphen");
            ++i;
            continue;
        }
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        require(high >= 0 && low >= 0, "AAGUID text holds a character other than lower-case hex");
        // For example, the byte 0x1f must read "1f": 1 * 16 + 15 = 31.
        require(data[byte] == high * 16 + low, "AAGUID text is not the hex of bytes 37..52");
        ++byte;
        i += 2;
    }
    require(byte == 53, "AAGUID text does not cover bytes 37..52");
}

void check_error_text(HRESULT code) {
    const std::string text = ceremony_error("WebAuthNAuthenticatorGetAssertion", code).what();
    static const std::string prefix = "WebAuthNAuthenticatorGetAssertion failed with HRESULT: ";
    require(text.compare(0, prefix.size(), prefix) == 0, "error text without its prefix");
    const std::string number = text.substr(prefix.size());
    // strtoll sets errno on failure but does not clear it on success, so an old value would be
    // mistaken for an error.
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(number.c_str(), &end, 10);
    // The code is printed signed: 0x80004005 must read -2147467259.
    require(errno == 0 && *end == 0 && !number.empty() && parsed == code, "error text is not the signed code");
    // strtoll also accepts "+5", " 5" and "007"; printing the parsed value again and comparing
    // rules these out.
    require(std::to_string(parsed) == number, "error text has a prefix, sign or leading zeros of its own");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Separate statements fix the order: the transport bits are taken first, then the result code,
    // and what remains is the authenticator data.
    check_transport(take_dword(data, size));
    check_error_text(static_cast<HRESULT>(take_dword(data, size)));
    // Exact size, so a read past the end is caught.
    check_aaguid(ByteVector(data, data + size));
    return 0;
}
