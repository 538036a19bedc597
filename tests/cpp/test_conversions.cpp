#include <gtest/gtest.h>

#include <string>

#include "module/conversions.h"

namespace {

struct WideCase {
    const char *name;
    std::string utf8;
    std::u16string expected;
    // How many U+FFFD stand for one malformed sequence is the platform's own
    // rule; the module asks only for replacement. Our stand-in gives one per
    // maximal ill-formed subsequence, as `expected` says; on Windows any
    // non-empty run of U+FFFD is right.
    bool replacement_count_is_the_platforms = false;
};

class Utf8ToWide : public testing::TestWithParam<WideCase> {};

TEST_P(Utf8ToWide, ConvertsThroughThePlatform) {
    const WideText wide = utf8_to_wide(GetParam().utf8);
    const std::u16string got(wide.begin(), wide.end());
#ifdef _WIN32
    if (GetParam().replacement_count_is_the_platforms) {
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got.find_first_not_of(u'\uFFFD'), std::u16string::npos) << "only replacement characters";
    } else {
        EXPECT_EQ(got, GetParam().expected);
    }
#else
    EXPECT_EQ(got, GetParam().expected);
#endif
    EXPECT_EQ(wide.c_str()[wide.size()], 0) << "wide text must stay terminated";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWide,
    testing::Values(
        WideCase{"empty", "", u""},
        WideCase{"ascii", "rp.example", u"rp.example"},
        WideCase{"two_byte", "\xC3\xA9", u"\u00E9"},
        WideCase{"stops_at_zero_byte", std::string("ab\0cd", 5), u"ab"},
        WideCase{"malformed_lead_replaced", "\xFF\x41", u"\uFFFD\u0041"},
        WideCase{"four_byte_is_surrogate_pair", "\xF0\x9F\x94\x91", u"\xD83D\xDD11"},
        WideCase{"truncated_sequence_one_replacement", "\xE2\x82", u"\uFFFD", true},
        WideCase{"encoded_surrogate_refused", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", true},
        WideCase{"overlong_refused", "\xC0\xAF", u"\uFFFD\uFFFD", true}),
    [](const testing::TestParamInfo<WideCase> &info) { return std::string(info.param.name); });

}  // namespace
