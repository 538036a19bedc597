#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "module/conversions.h"
#include "winplat/control.h"

namespace {

struct WideCase {
    const char *name;
    std::string utf8;
    std::u16string expected;
};

class Utf8ToWide : public testing::TestWithParam<WideCase> {};

TEST_P(Utf8ToWide, ConvertsThroughThePlatform) {
    const WideText wide = utf8_to_wide(GetParam().utf8);
    EXPECT_EQ(std::u16string(wide.begin(), wide.end()), GetParam().expected);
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
        WideCase{"truncated_sequence_one_replacement", "\xE2\x82", u"\uFFFD"},
        WideCase{"encoded_surrogate_refused", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        WideCase{"overlong_refused", "\xC0\xAF", u"\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<WideCase> &info) { return std::string(info.param.name); });

TEST(MultiByteToWideChar, CountsTheTerminatorAndRefusesShortBuffers) {
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    WCHAR small[2] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 0) << "only CP_UTF8 is provided";
}

TEST(WideCharToMultiByte, EncodesTerminatedTextAndReplacesLoneSurrogates) {
    const WCHAR text[] = {u'{', 0xD800, u'}', 0};
    char out[16] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(out), "{\xEF\xBF\xBD}");
}

// A text of explicit length need not be terminated: the call log must show
// only the given units, not read on to the next zero.
TEST(WideCharToMultiByte, LogsOnlyTheUnitsOfAnExplicitLength) {
    winplat::clear_calls();
    const WCHAR text[] = {u'a', u'b', u'c', 0};
    char out[4] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 2, out, sizeof out, nullptr, nullptr), 2);
    const auto log = winplat::calls();
    ASSERT_EQ(log.size(), 1u);
    const auto &fields = log[0].fields;
    const auto text_field = std::find_if(fields.begin(), fields.end(), [](const auto &f) { return f.first == "text"; });
    ASSERT_NE(text_field, fields.end());
    EXPECT_EQ(std::get<std::string>(text_field->second.v), "ab");
}

}  // namespace
