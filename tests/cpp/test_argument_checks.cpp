// The checks a ceremony makes before any platform call: the bounds at which a
// length stops fitting the platform's counts, and the zero byte in a
// relying-party id. Sizes are only numbers here; nothing of that size exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "module/argument_checks.h"

namespace {

// Shared by the two length suites below, whose limits differ: the same size can fit one and be
// refused by the other.
struct LengthCase {
    const char *name;
    std::uint64_t size;
    bool fits;
};

class RecordLength : public testing::TestWithParam<LengthCase> {};

TEST_P(RecordLength, FitsADwordOrIsRefused) {
    // Sizes past 0xFFFFFFFF keep their value through this cast only where size_t has 64 bits.
    const std::size_t size = static_cast<std::size_t>(GetParam().size);
    if (GetParam().fits) {
        EXPECT_EQ(record_length(size, "challenge"), static_cast<DWORD>(size));
        return;
    }
    // The exception is caught by hand because its message is checked too. FAIL() ends the test if
    // nothing was thrown, and an exception of another type escapes to the framework, which reports
    // it as a failure.
    try {
        record_length(size, "challenge");
        FAIL() << "a length that does not fit was let through";
    } catch (const std::overflow_error &error) {
        // The right side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(error.what(), "challenge is too long for the platform: " + std::to_string(size) +
                                    " bytes, at most 4294967295");
    }
}

// Cases sit on both sides of 4294967295. The size 0x100000001 has low 32 bits equal to 1, so a
// check made after narrowing to a DWORD would see a harmless 1 and pass it.
INSTANTIATE_TEST_SUITE_P(Bounds, RecordLength,
                         testing::Values(LengthCase{"empty", 0, true}, LengthCase{"small", 32, true},
                                         LengthCase{"largest", 0xFFFFFFFFull, true},
                                         LengthCase{"one_more", 0x100000000ull, false},
                                         LengthCase{"wraps_to_one", 0x100000001ull, false},
                                         LengthCase{"largest_size", SIZE_MAX, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class ConvertibleLength : public testing::TestWithParam<LengthCase> {};

// The limit is one below the largest int because the terminator is counted as well: 2147483646 + 1
// = 2147483647.
TEST_P(ConvertibleLength, LeavesRoomForTheTerminatorInAnInt) {
    const std::size_t size = static_cast<std::size_t>(GetParam().size);
    if (GetParam().fits) {
        EXPECT_NO_THROW(require_convertible_length(size, "rp_id"));
        return;
    }
    try {
        require_convertible_length(size, "rp_id");
        FAIL() << "a text the conversion cannot count was let through";
    } catch (const std::overflow_error &error) {
        EXPECT_EQ(error.what(), "rp_id is too long for the platform: " + std::to_string(size) +
                                    " bytes, at most 2147483646");
    }
}

// 0x7FFFFFFF is itself a valid int but leaves no room for the terminator. 0xFFFFFFFF passes
// record_length above yet must be refused here, which keeps the two checks from being swapped.
INSTANTIATE_TEST_SUITE_P(Bounds, ConvertibleLength,
                         testing::Values(LengthCase{"empty", 0, true}, LengthCase{"largest", 0x7FFFFFFEull, true},
                                         LengthCase{"no_room_for_terminator", 0x7FFFFFFFull, false},
                                         LengthCase{"past_int", 0x80000000ull, false},
                                         LengthCase{"fits_a_dword_only", 0xFFFFFFFFull, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ZeroByteCase {
    const char *name;
    // A std::string, not a C string, so that the text can carry a zero byte inside it.
    std::string text;
    bool refused;
};

class ZeroByte : public testing::TestWithParam<ZeroByteCase> {};

TEST_P(ZeroByte, AnywhereInTheTextIsRefused) {
    if (!GetParam().refused) {
        EXPECT_NO_THROW(require_no_zero_byte(GetParam().text, "rp_id"));
        return;
    }
    try {
        require_no_zero_byte(GetParam().text, "rp_id");
        FAIL() << "a zero byte was let through";
    } catch (const std::invalid_argument &error) {
        // Both sides are C strings here, so EXPECT_EQ would compare addresses.
        EXPECT_STREQ(error.what(), "rp_id must not contain a zero byte");
    }
}

// Texts with a zero byte are built with an explicit length, since a plain literal would stop at
// the first zero: 11 + 1 + 13 = 25 for the middle case. The malformed UTF-8 case passes because
// this check looks for zero bytes and not for valid encoding.
INSTANTIATE_TEST_SUITE_P(
    Texts, ZeroByte,
    testing::Values(ZeroByteCase{"empty", "", false}, ZeroByteCase{"plain", "example.com", false},
                    ZeroByteCase{"malformed_utf8", "caf\xFF.example", false},
                    ZeroByteCase{"middle", std::string("example.com\0.attacker.org", 25), true},
                    ZeroByteCase{"first", std::string("\0example.com", 12), true},
                    ZeroByteCase{"last", std::string("example.com\0", 12), true},
                    ZeroByteCase{"only", std::string(1, '\0'), true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
