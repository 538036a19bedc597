// The Linux stand-in for kernel32's text conversions: what it refuses and what
// it logs. On Windows the system's own conversions answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "winplat/control.h"
#include "winplat/kernel32.h"

namespace {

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
