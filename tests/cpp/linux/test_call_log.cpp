// The call log's written form: what a FieldWriter writes reads back from
// calls() as the Values a Map entry would hold, large entries and emptied
// logs included, and names outside the function table are still reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "winplat/control.h"

namespace {

using winplat::FieldWriter;
using winplat::Value;

// A Value as text, so that a mismatch shows what was read.
std::string describe(const Value &value) {
    // One overload per kind a Value can hold, picked by std::visit. Lists and maps call describe()
    // again for their items, so nesting of any depth comes out as one string. Text is quoted so
    // that the string None cannot be taken for an absent value.
    struct Describe {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(const std::string &s) const { return "'" + s + "'"; }
        // Bytes print as decimal numbers: {1, 2, 3} becomes b[1,2,3,]. The trailing comma does no
        // harm, because both sides of a comparison are formatted here.
        std::string operator()(const winplat::Bytes &b) const {
            std::string text = "b[";
            for (std::uint8_t byte : b.data) text += std::to_string(byte) + ",";
            return text + "]";
        }
        std::string operator()(const winplat::List &list) const {
            std::string text = "[";
            for (const Value &item : list) text += describe(item) + ",";
            return text + "]";
        }
        std::string operator()(const winplat::Map &map) const {
            std::string text = "{";
            for (const auto &[name, item] : map) text += name + ":" + describe(item) + ",";
            return text + "}";
        }
    };
    return std::visit(Describe{}, value.v);
}

// The fields of the one entry logged with these writes.
winplat::Map logged(const std::function<void(FieldWriter &)> &write) {
    // Starting from an empty log is what lets the size check below prove that one write made one
    // entry.
    winplat::reset();
    FieldWriter fields;
    write(fields);
    // The writer is moved into the log, so `write` must have finished with it by now and nothing
    // may be added afterwards.
    winplat::record_call("WebAuthNFreeAssertion", std::move(fields));
    const auto log = winplat::calls();
    // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. If the
    // log is empty the caller gets an empty map, and its own size assertion stops the test there.
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? winplat::Map{} : log[0].fields;
}

const WCHAR lone_surrogate[] = {u'a', 0xD800, u'b', 0};
const std::uint8_t three_bytes[] = {1, 2, 3};

// `name` becomes the suffix of the generated test's name, so it has to be unique in the list and
// hold just letters, digits and underscores.
struct WrittenValue {
    const char *name;
    std::function<void(FieldWriter &)> write;  // the value, after the key
    Value expected;
};

class Written : public testing::TestWithParam<WrittenValue> {};

TEST_P(Written, ReadsBackAsItsValue) {
    // key() hands back the writer, so a case receives it with the key already written and has to
    // supply exactly one value.
    const winplat::Map fields = logged([](FieldWriter &out) { GetParam().write(out.key("field")); });
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].first, "field");
    // Comparing the text checks the kind as well as the content: integer 1 gives 1 while a true
    // boolean gives True, and a null handle gives 0 while a null pointer gives None.
    EXPECT_EQ(describe(fields[0].second), describe(GetParam().expected));
}

// A Map is filled with emplace_back and read by index, so its entries keep the order in which they
// were added.
winplat::Map map_of_one(const char *name, Value value) {
    winplat::Map map;
    map.emplace_back(name, std::move(value));
    return map;
}

// The pairs that are easily confused sit side by side. A null pointer or null text reads back as
// no value, but a null handle as 0 and empty text as an empty string. The largest DWORD must stay
// 4294967295 and not turn into -1. A lone surrogate becomes the three UTF-8 bytes of U+FFFD, and a
// length given with null bytes reads as empty bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, Written,
    testing::Values(
        WrittenValue{"none", [](FieldWriter &out) { out.none(); }, Value()},
        WrittenValue{"false", [](FieldWriter &out) { out.boolean(false); }, Value(false)},
        WrittenValue{"true", [](FieldWriter &out) { out.boolean(true); }, Value(true)},
        WrittenValue{"negative", [](FieldWriter &out) { out.integer(-7); }, Value(-7)},
        WrittenValue{"largest_dword", [](FieldWriter &out) { out.integer(DWORD{0xFFFFFFFF}); },
                     Value(0xFFFFFFFFLL)},
        WrittenValue{"largest_integer", [](FieldWriter &out) { out.integer(INT64_MAX); }, Value(INT64_MAX)},
        WrittenValue{"null_pointer", [](FieldWriter &out) { out.pointer(nullptr); }, Value()},
        WrittenValue{"pointer", [](FieldWriter &out) { out.pointer(reinterpret_cast<void *>(0x1234)); },
                     Value(0x1234)},
        WrittenValue{"null_handle", [](FieldWriter &out) { out.handle(nullptr); }, Value(0)},
        WrittenValue{"null_text", [](FieldWriter &out) { out.text(static_cast<const WCHAR *>(nullptr)); }, Value()},
        WrittenValue{"empty_text", [](FieldWriter &out) { out.text(u""); }, Value(std::string())},
        WrittenValue{"text_with_a_pair", [](FieldWriter &out) { out.text(u"caf\u00E9 \U0001F600"); },
                     Value(std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"))},
        WrittenValue{"lone_surrogate", [](FieldWriter &out) { out.text(lone_surrogate); },
                     Value(std::string("a\xEF\xBF\xBD" "b"))},
        WrittenValue{"units_of_a_longer_text", [](FieldWriter &out) { out.text(u"abc", 2); },
                     Value(std::string("ab"))},
        WrittenValue{"utf8_text", [](FieldWriter &out) { out.text_utf8("\xC3\xBC-x"); },
                     Value(std::string("\xC3\xBC-x"))},
        WrittenValue{"bytes", [](FieldWriter &out) { out.bytes(three_bytes, 3); },
                     Value(winplat::Bytes{{1, 2, 3}})},
        WrittenValue{"length_without_bytes", [](FieldWriter &out) { out.bytes(nullptr, 4); },
                     Value(winplat::Bytes{})},
        WrittenValue{"nested",
                     [](FieldWriter &out) {
                         // The first end() closes the empty inner map and the second closes the
                         // list, which leaves the outer map open for its next key.
                         out.begin_map().key("list").begin_list().integer(1).none().begin_map().end().end();
                         // This last end() closes the outer map, balancing the begin_map() that
                         // opened the value.
                         out.key("after").boolean(true).end();
                     },
                     Value([] {
                         winplat::Map map;
                         map.emplace_back("list", winplat::List{Value(1), Value(), Value(winplat::Map{})});
                         map.emplace_back("after", Value(true));
                         return map;
                     }())},
        WrittenValue{"a_value_whole",
                     [](FieldWriter &out) {
                         // The key's text belongs to a temporary string that is destroyed when
                         // this statement ends, before calls() reads the entry. A log that kept
                         // just the pointer would then read freed memory.
                         out.value(Value(map_of_one(std::string("made at run time").c_str(),
                                                    winplat::List{Value("x"), Value(winplat::Bytes{{9}})})));
                     },
                     Value(map_of_one("made at run time", winplat::List{Value("x"), Value(winplat::Bytes{{9}})}))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CallLog, LargeEntriesReadBackWholeAndInOrderAmongSmallOnes) {
    winplat::reset();
    std::vector<std::uint8_t> large(200 * 1024);
    // Multiplying by 7 makes neighbouring bytes differ and repeats after 256 bytes (index 37 gives
    // 259, stored as 3), so a block read back slightly shifted does not match.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    // The same buffer is listed twice to get two rounds, which log small, large, small, large.
    for (const std::vector<std::uint8_t> *bytes : {&large, &large}) {
        FieldWriter small;
        small.key("n").integer(1);
        winplat::record_call("WebAuthNFreeAssertion", std::move(small));
        FieldWriter big;
        big.key("bytes").bytes(bytes->data(), bytes->size());
        winplat::record_call("WebAuthNGetCancellationId", std::move(big));
    }
    const auto log = winplat::calls();
    ASSERT_EQ(log.size(), 4u);
    // Even places hold the small entries and odd places the large ones; the size of 4 asserted
    // above keeps i + 1 in range. at() and std::get throw on a missing field or a wrong kind,
    // which fails the test.
    for (std::size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i].function, "WebAuthNFreeAssertion");
        EXPECT_EQ(std::get<std::int64_t>(log[i].fields.at(0).second.v), 1);
        EXPECT_EQ(log[i + 1].function, "WebAuthNGetCancellationId");
        EXPECT_EQ(std::get<winplat::Bytes>(log[i + 1].fields.at(0).second.v).data, large);
    }
}

// Entries below the size kept apart share one stream; emptying the log
// after the stream grew past what it keeps must leave it working.
TEST(CallLog, EmptyingALogThatGrewLargeLeavesItWorking) {
    winplat::reset();
    // Forty of these chunks come to 1920 KB of payload.
    const std::vector<std::uint8_t> chunk(48 * 1024, 0x5A);
    for (int i = 0; i < 40; ++i) {
        FieldWriter fields;
        fields.key("chunk").bytes(chunk.data(), chunk.size());
        winplat::record_call("WebAuthNFreeAssertion", std::move(fields));
    }
    EXPECT_EQ(winplat::calls().size(), 40u);
    winplat::clear_calls();
    EXPECT_TRUE(winplat::calls().empty());
    // An entry written after the emptying has to come back alone and intact, with nothing left
    // over from the chunks.
    FieldWriter fields;
    fields.key("after").text(u"emptied");
    winplat::record_call("WebAuthNFreeAssertion", std::move(fields));
    const auto log = winplat::calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(std::get<std::string>(log[0].fields.at(0).second.v), "emptied");
}

// Names are kept once and looked up by where their text lies; an unknown one
// must be reported on every call, not only the first.
TEST(CallLog, AFunctionMissingFromTheTableIsReportedEachTimeItIsLogged) {
    winplat::reset();
    for (int i = 0; i < 2; ++i) {
        FieldWriter fields;
        winplat::record_call("WebAuthNNotAFunction", std::move(fields));
    }
    // Joined at run time, so its characters lie apart from the literal used elsewhere; the name
    // has to be recognised by its content.
    const std::string other(std::string("WebAuthNFree") + "Assertion");  // a known name at another address
    winplat::record_call(other, FieldWriter());
    // Exactly two identical reports: one for each unknown call, and none for the known name at its
    // new address.
    EXPECT_EQ(winplat::misuses(),
              std::vector<std::string>(2, "platform function missing from the function table: WebAuthNNotAFunction"));
    const auto log = winplat::calls();
    // Being reported does not keep a call out of the log: the two unknown calls take places 0 and
    // 1.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].function, "WebAuthNFreeAssertion");
}

}  // namespace
