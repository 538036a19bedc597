// The call log keeps the most recent calls up to its limit: oldest first,
// whatever form an entry was logged in, the dropped ones counted, and a
// default that reset() restores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "winplat/control.h"

namespace {

using winplat::FieldWriter;

enum class Form { map, written, large };

// A call whose fields say which it was: `n`, and `payload` bytes that
// depend on n, so that an entry read back from a reused place shows.
void log_call(std::int64_t n, Form form, std::size_t payload = 16) {
    std::vector<std::uint8_t> bytes(form == Form::large ? 70 * 1024 : payload);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(n * 31 + i);
    if (form == Form::map) {
        winplat::Map fields;
        fields.emplace_back("n", winplat::Value(static_cast<long long>(n)));
        fields.emplace_back("payload", winplat::bytes_value(bytes.data(), bytes.size()));
        winplat::record_call("WebAuthNFreeAssertion", std::move(fields));
        return;
    }
    FieldWriter fields;
    fields.key("n").integer(n).key("payload").bytes(bytes.data(), bytes.size());
    winplat::record_call("WebAuthNFreeAssertion", std::move(fields));
}

// The n of each entry, checking that its payload is the one logged with it.
std::vector<std::int64_t> logged_numbers() {
    std::vector<std::int64_t> numbers;
    for (const auto &call : winplat::calls()) {
        const std::int64_t n = std::get<std::int64_t>(call.fields.at(0).second.v);
        const auto &payload = std::get<winplat::Bytes>(call.fields.at(1).second.v).data;
        for (std::size_t i = 0; i < payload.size(); ++i) {
            if (payload[i] != static_cast<std::uint8_t>(n * 31 + i)) {
                ADD_FAILURE() << "entry " << n << " reads back another entry's bytes at " << i;
                break;
            }
        }
        numbers.push_back(n);
    }
    return numbers;
}

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> numbers;
    for (std::int64_t n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

class CallLogLimit : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override { winplat::reset(); }
};

// A bounded log reuses the chunks its dropped entries left: however many
// large calls pass through, it holds about as many chunks as its limit needs.
TEST_F(CallLogLimit, ChunksOfDroppedEntriesAreReused) {
    winplat::set_call_log_limit(10);
    for (std::int64_t n = 0; n < 3000; ++n) log_call(n, Form::written, 4000);
    EXPECT_LE(winplat::core_footprint().log_chunks, 4u);
    EXPECT_EQ(logged_numbers(), range(2990, 2999));
}

TEST_F(CallLogLimit, KeepsTheMostRecentCallsInOrderAndCountsTheDropped) {
    winplat::set_call_log_limit(5);
    const Form forms[] = {Form::map, Form::written, Form::large};
    for (std::int64_t n = 1; n <= 12; ++n) log_call(n, forms[n % 3]);
    EXPECT_EQ(logged_numbers(), range(8, 12));
    EXPECT_EQ(winplat::dropped_calls(), 7u);
    EXPECT_EQ(winplat::call_log_limit(), 5u);
}

// Entries of the written form share chunks; one that a dropped entry's place
// is used again for must still read back as itself.
TEST_F(CallLogLimit, EntriesWrittenOverManyChunksReadBackAsThemselves) {
    winplat::set_call_log_limit(100);
    // About 1.5 KB each, with sizes that do not divide a chunk, and now and
    // then one logged as a map or kept apart.
    for (std::int64_t n = 1; n <= 3000; ++n) {
        const Form form = n % 97 == 0 ? Form::large : n % 89 == 0 ? Form::map : Form::written;
        log_call(n, form, 1000 + static_cast<std::size_t>(n % 7) * 150);
    }
    EXPECT_EQ(logged_numbers(), range(2901, 3000));
    EXPECT_EQ(winplat::dropped_calls(), 2900u);
}

TEST_F(CallLogLimit, ALowerLimitDropsTheOldestAtOnceAndAHigherOneKeepsWhatComes) {
    for (std::int64_t n = 1; n <= 10; ++n) log_call(n, Form::written);
    winplat::set_call_log_limit(4);
    EXPECT_EQ(logged_numbers(), range(7, 10));
    EXPECT_EQ(winplat::dropped_calls(), 6u);
    winplat::set_call_log_limit(6);
    for (std::int64_t n = 11; n <= 13; ++n) log_call(n, Form::written);
    EXPECT_EQ(logged_numbers(), range(8, 13));
    EXPECT_EQ(winplat::dropped_calls(), 7u);
}

TEST_F(CallLogLimit, ALimitOfNoneKeepsNoCallAndCountsEach) {
    winplat::set_call_log_limit(0);
    log_call(1, Form::map);
    log_call(2, Form::written);
    log_call(3, Form::large);
    EXPECT_TRUE(winplat::calls().empty());
    EXPECT_EQ(winplat::dropped_calls(), 3u);
}

TEST_F(CallLogLimit, EmptyingZeroesTheCountAndResetRestoresTheDefault) {
    winplat::set_call_log_limit(2);
    for (std::int64_t n = 1; n <= 5; ++n) log_call(n, Form::written);
    winplat::clear_calls();
    EXPECT_EQ(winplat::dropped_calls(), 0u);
    EXPECT_EQ(winplat::call_log_limit(), 2u);  // emptying keeps the limit
    for (std::int64_t n = 6; n <= 8; ++n) log_call(n, Form::written);
    EXPECT_EQ(logged_numbers(), range(7, 8));
    EXPECT_EQ(winplat::dropped_calls(), 1u);

    winplat::reset();
    EXPECT_EQ(winplat::dropped_calls(), 0u);
    EXPECT_EQ(winplat::call_log_limit(), winplat::DEFAULT_CALL_LOG_LIMIT);
    EXPECT_TRUE(winplat::calls().empty());
}

// A test sees every call it makes under the default; one more than that
// drops exactly the first.
TEST_F(CallLogLimit, TheDefaultKeepsThatManyCalls) {
    const auto limit = static_cast<std::int64_t>(winplat::DEFAULT_CALL_LOG_LIMIT);
    for (std::int64_t n = 1; n <= limit; ++n) log_call(n, Form::written);
    EXPECT_EQ(winplat::dropped_calls(), 0u);
    log_call(limit + 1, Form::written);
    EXPECT_EQ(logged_numbers(), range(2, limit + 1));
    EXPECT_EQ(winplat::dropped_calls(), 1u);
}

}  // namespace
