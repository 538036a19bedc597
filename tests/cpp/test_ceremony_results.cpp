/*
 * Checks the helpers that turn raw ceremony results into text: transport bits into a name,
 * authenticator data into an AAGUID string, and a failed call's HRESULT into an exception message.
 * The first two are driven by tables whose rows become separately named tests, and a small builder
 * makes the authenticator data for the second. The last compares whole messages, so their wording
 * is fixed here too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "ceremonies/ceremony_results.h"

namespace {

struct TransportCase {
    DWORD bits;
    const char *name;
};

// Shown in test names and failure messages as the bits and the expected name.
std::string describe(const TransportCase &c) {
    // The longest value, 0xFFFFFFC8, takes ten characters and a terminator, so 16 bytes hold every
    // DWORD.
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%02X", static_cast<unsigned>(c.bits));
    return std::string(c.name) + "_" + bits;
}

void PrintTo(const TransportCase &c, std::ostream *out) { *out << describe(c); }

class TransportName : public testing::TestWithParam<TransportCase> {};

TEST_P(TransportName, FirstKnownBitDecides) {
    EXPECT_EQ(transport_name(GetParam().bits), GetParam().name);
}

// Rows with several bits fix the order of choice: 0x30 holds 0x10 and 0x20 and gives internal,
// 0x21 gives hybrid over usb, and 0x06 gives nfc over ble. 0xFFFFFFC8 sets none of the named bits,
// so high bits alone stay unknown.
INSTANTIATE_TEST_SUITE_P(Table, TransportName,
                         testing::Values(TransportCase{0x10, "internal"}, TransportCase{0x30, "internal"},
                                         TransportCase{0x20, "hybrid"}, TransportCase{0x21, "hybrid"},
                                         TransportCase{0x01, "usb"}, TransportCase{0x06, "nfc"},
                                         TransportCase{0x04, "ble"}, TransportCase{0x08, "unknown"},
                                         TransportCase{0x00, "unknown"}, TransportCase{0x40, "unknown"},
                                         TransportCase{0xFFFFFFC8u, "unknown"}),
                         [](const testing::TestParamInfo<TransportCase> &info) { return describe(info.param); });

// Authenticator data of `size` bytes with the given flags and bytes 37.. set
// to 1, 2, 3, ...
ByteVector authenticator_data(std::size_t size, std::uint8_t flags) {
    ByteVector data(size, 0);
    if (size > 32) data[32] = flags;
    // Byte 37 becomes 1 and byte 52 becomes 16, so the expected text counts from 01 to 10 in hex.
    for (std::size_t i = 37; i < size; ++i) data[i] = static_cast<std::uint8_t>(i - 36);
    return data;
}

struct AaguidCase {
    const char *name;
    std::size_t size;
    std::uint8_t flags;
    const char *text;
};

class AaguidText : public testing::TestWithParam<AaguidCase> {};

TEST_P(AaguidText, ReadsBytes37To52InStorageOrder) {
    EXPECT_EQ(aaguid_text(authenticator_data(GetParam().size, GetParam().flags)), GetParam().text);
}

// 53 bytes is the least that holds bytes 37 to 52. Flags 0x45 contain 0x40 and 0x05 do not, which
// alone empties the text.
INSTANTIATE_TEST_SUITE_P(
    Table, AaguidText,
    testing::Values(AaguidCase{"full", 53, 0x45, "01020304-0506-0708-090a-0b0c0d0e0f10"},
                    AaguidCase{"longer_data_ignored", 200, 0x40, "01020304-0506-0708-090a-0b0c0d0e0f10"},
                    AaguidCase{"one_byte_short", 52, 0x45, ""}, AaguidCase{"flag_clear", 53, 0x05, ""},
                    AaguidCase{"empty", 0, 0, ""}, AaguidCase{"flags_only", 33, 0x40, ""}),
    [](const testing::TestParamInfo<AaguidCase> &info) { return std::string(info.param.name); });

TEST(AaguidText, AllZeroAaguid) {
    ByteVector data(53, 0);
    data[32] = 0x40;
    EXPECT_EQ(aaguid_text(data), "00000000-0000-0000-0000-000000000000");
}

TEST(CeremonyError, SignedDecimalResultCode) {
    EXPECT_STREQ(ceremony_error("WebAuthNAuthenticatorMakeCredential", static_cast<HRESULT>(0x800704C7u)).what(),
                 "WebAuthNAuthenticatorMakeCredential failed with HRESULT: -2147023673");
    // The most negative 32-bit value, which has no positive counterpart in that type.
    EXPECT_STREQ(ceremony_error("WebAuthNAuthenticatorGetAssertion", static_cast<HRESULT>(0x80000000u)).what(),
                 "WebAuthNAuthenticatorGetAssertion failed with HRESULT: -2147483648");
}

}  // namespace
