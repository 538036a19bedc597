// The platform components behind the status report: GUID text, run-time
// loading of winhttp, and detection of handles and records released wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "winplat/bluetooth.h"
#include "winplat/control.h"
#include "winplat/kernel32.h"
#include "winplat/keycredmgr.h"
#include "winplat/ole32.h"
#include "winplat/status_control.h"
#include "winplat/winhttp.h"

namespace {

// Tests here compare whole counts and the whole misuse list, so they need an empty platform to
// start from. The reset afterwards also drops what a failed test left open.
class PlatformTest : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override { winplat::reset(); }
};

// An unknown kind is reported as a failure rather than read as zero, which would let a misspelt
// name satisfy the checks for nothing outstanding.
std::int64_t outstanding(const std::string &kind) {
    for (const auto &[name, value] : winplat::outstanding()) {
        if (name == kind) return std::get<std::int64_t>(value.v);
    }
    ADD_FAILURE() << "no census entry " << kind;
    return -1;
}

// Turns the untyped result of GetProcAddress into a callable pointer of the given type. Nothing
// checks that the type fits the name, so both must be changed together.
template <typename Function>
Function entry_point(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// --- GUID text ---

struct GuidCase {
    // The name becomes the suffix of the generated test's name, so it must be unique in its suite
    // and keep to letters, digits and underscores.
    const char *name;
    GUID guid;
    std::u16string text;
};

class GuidText : public PlatformTest, public testing::WithParamInterface<GuidCase> {};

// The first three fields print as numbers with their high digits first, while the eight bytes
// follow in array order, two in the fourth group and six in the last. Thus 0x9ABC gives 9ABC, and
// the bytes 01 23 give 0123.
TEST_P(GuidText, WritesNumbersThenBytesInStorageOrder) {
    WCHAR buffer[40];
    // The filler makes a stray write visible. The text with its terminator takes units 0 to 38, so
    // unit 39 must still hold the filler although the call was told of 40 units.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(StringFromGUID2(GetParam().guid, buffer, 40), 39);
    EXPECT_EQ(std::u16string(buffer), GetParam().text);
    EXPECT_EQ(buffer[39], u'#') << "wrote past the terminator";
}

TEST_P(GuidText, ParsesBackToTheSameGuid) {
    const std::string text(GetParam().text.begin(), GetParam().text.end());
    const auto guid = winplat::status_control::parse_guid(text);
    ASSERT_TRUE(guid.has_value());
    // Comparing raw memory is sound because a GUID has no padding: 4 + 2 + 2 + 8 bytes make its
    // 16.
    EXPECT_EQ(std::memcmp(&*guid, &GetParam().guid, sizeof(GUID)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuidText,
    testing::Values(
        GuidCase{"zero", GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, u"{00000000-0000-0000-0000-000000000000}"},
        GuidCase{"fields_as_numbers",
                 GUID{0x12345678u, 0x9ABCu, 0xDEF0u, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
                 u"{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
        GuidCase{"all_ones",
                 GUID{0xFFFFFFFFu, 0xFFFFu, 0xFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                 u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
        GuidCase{"low_bytes_keep_leading_zeros",
                 GUID{0x0000000Au, 0x000Bu, 0x000Cu, {0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E}},
                 u"{0000000A-000B-000C-0D00-00000000000E}"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformTest, StringFromGuid2RefusesABufferBelow39Units) {
    const GUID guid{0x12345678u, 0x9ABCu, 0xDEF0u, {1, 2, 3, 4, 5, 6, 7, 8}};
    WCHAR buffer[40];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // 38 units would hold the visible text but not the terminator, so the call must refuse instead
    // of cutting the text. 39 is the smallest size that succeeds, as checked below.
    EXPECT_EQ(StringFromGUID2(guid, buffer, 38), 0);
    EXPECT_EQ(buffer[0], u'#') << "a refused call must not write";
    EXPECT_EQ(StringFromGUID2(guid, nullptr, 40), 0);
    EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
    EXPECT_EQ(buffer[38], 0);
}

TEST_F(PlatformTest, ParseGuidAcceptsLowerCaseAndRefusesOtherShapes) {
    const auto lower = winplat::status_control::parse_guid("{6c9b0e2d-4a57-4f3a-9e1b-2d8c5f70a413}");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(std::memcmp(&*lower, &winplat::status_control::default_container, sizeof(GUID)), 0);
    // The shapes differ from a good text in one respect at a time: nothing at all, no braces, one
    // digit too few, one too many, an underscore for a hyphen, a letter that is no hex digit, and
    // round brackets.
    for (const char *bad : {"", "6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A413", "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A41}",
                            "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A4131}", "{6C9B0E2D_4A57-4F3A-9E1B-2D8C5F70A413}",
                            "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A41G}", "(6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A413)"}) {
        EXPECT_FALSE(winplat::status_control::parse_guid(bad).has_value()) << bad;
    }
}

// --- run-time loading ---

struct LoadCase {
    const char *name;
    std::u16string file_name;
    bool loads;
};

class Loader : public PlatformTest, public testing::WithParamInterface<LoadCase> {};

// The count is read both while the library is loaded and after the release. A refused name must
// leave it at zero and is an ordinary failure, not a misuse.
TEST_P(Loader, LoadsOnlyWinhttpWhateverTheCase) {
    HMODULE module = LoadLibraryW(GetParam().file_name.c_str());
    EXPECT_EQ(module != nullptr, GetParam().loads);
    EXPECT_EQ(outstanding("loaded_libraries"), GetParam().loads ? 1 : 0);
    if (module != nullptr) {
        EXPECT_NE(GetProcAddress(module, "WinHttpOpen"), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(outstanding("loaded_libraries"), 0);
    EXPECT_TRUE(winplat::misuses().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, Loader,
                         testing::Values(LoadCase{"lower", u"winhttp.dll", true},
                                         LoadCase{"upper", u"WINHTTP.DLL", true},
                                         LoadCase{"mixed", u"WinHttp.Dll", true},
                                         LoadCase{"other_library", u"kernel32.dll", false},
                                         LoadCase{"no_extension", u"winhttp", false},
                                         LoadCase{"longer", u"winhttp.dll.mui", false},
                                         LoadCase{"shorter", u"winhttp.dl", false},
                                         LoadCase{"empty", u"", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformTest, LoadLibraryRefusesNullAndAnAbsentWinhttp) {
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    // With the library configured as absent, the right name fails just as an unknown one does and
    // adds nothing to the count.
    winplat::status_control::set_winhttp(false);
    EXPECT_EQ(LoadLibraryW(u"winhttp.dll"), nullptr);
    EXPECT_EQ(outstanding("loaded_libraries"), 0);
}

TEST_F(PlatformTest, GetProcAddressFindsOnlyTheLibrarysOwnPresentExports) {
    // The second argument names the exports to hide, so the library loads but one lookup fails.
    // WinHttpOpen and WinHttpCloseHandle show that the others are still found.
    winplat::status_control::set_winhttp(true, {"WinHttpConnect"});
    HMODULE module = LoadLibraryW(u"winhttp.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "WinHttpOpen"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "WinHttpConnect"), nullptr) << "configured missing";
    EXPECT_NE(GetProcAddress(module, "WinHttpCloseHandle"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "WinHttpSendRequest"), nullptr) << "not exported";
    EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr) << "a dependency's export, not winhttp's";
    // Windows lets callers pass a small number in place of the name pointer. Such a value has to
    // be recognized before anything reads it as the address of a string.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr) << "ordinal";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(winplat::misuses().empty());
}

TEST_F(PlatformTest, LoadingTwiceNeedsTwoFrees) {
    HMODULE first = LoadLibraryW(u"winhttp.dll");
    HMODULE second = LoadLibraryW(u"WINHTTP.DLL");
    ASSERT_NE(first, nullptr);
    // Both loads give the same handle, whatever the case of the name, and the count rises to 2.
    // The handle therefore stays usable until the second FreeLibrary.
    EXPECT_EQ(first, second);
    EXPECT_EQ(outstanding("loaded_libraries"), 2);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(second, "WinHttpOpen"), nullptr) << "still loaded once";
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(outstanding("loaded_libraries"), 0);
}

// Session and connection handles are counted apart from the library: they survive its unloading
// and can be closed through a pointer fetched after loading it again. Of the two failed connects
// above that, the final check allows just one to be reported as misuse.
TEST_F(PlatformTest, WinhttpHandlesStayCountedAcrossUnloading) {
    HMODULE module = LoadLibraryW(u"winhttp.dll");
    ASSERT_NE(module, nullptr);
    const auto open = entry_point<decltype(&WinHttpOpen)>(module, "WinHttpOpen");
    const auto connect = entry_point<decltype(&WinHttpConnect)>(module, "WinHttpConnect");
    HINTERNET session = open(u"agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(connect(session, u"", 443, 0), nullptr) << "no server name";
    HINTERNET connection = connect(session, u"example.org", 443, 0);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connect(connection, u"example.org", 443, 0), nullptr) << "a connection is no session";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(outstanding("winhttp_handles"), 2);

    module = LoadLibraryW(u"winhttp.dll");
    // The function is looked up again because the earlier pointers came from a load that has
    // ended.
    const auto close = entry_point<decltype(&WinHttpCloseHandle)>(module, "WinHttpCloseHandle");
    EXPECT_TRUE(close(connection));
    EXPECT_TRUE(close(session));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(outstanding("winhttp_handles"), 0);
    ASSERT_EQ(winplat::misuses().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(winplat::misuses()[0].rfind("WinHttpConnect:", 0), 0u);
}

// --- misuse ---

struct MisuseCase {
    const char *name;
    std::function<BOOL()> misuse;  // what it returns; FALSE from a BOOL function
    const char *reported_by;
};

class Misuse : public PlatformTest, public testing::WithParamInterface<MisuseCase> {
protected:
    void SetUp() override {
        // The reset comes first so that the radio setting made after it is the one in force.
        // Without a radio the searches in the cases would have nothing to hand out.
        PlatformTest::SetUp();
        winplat::status_control::set_bluetooth_radio(true);
    }
};

// A case may make exactly one wrong call and must release everything else it opened, because the
// test wants one report and all counts at zero. A wrong release that took effect anyway would make
// the proper release fail and add a second report.
TEST_P(Misuse, IsReportedAndChangesNothing) {
    EXPECT_EQ(GetParam().misuse(), FALSE);
    const auto reports = winplat::misuses();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(GetParam().reported_by, 0), 0u) << reports[0];
    for (const auto &[kind, count] : winplat::outstanding()) {
        EXPECT_EQ(std::get<std::int64_t>(count.v), 0) << kind;
    }
}

// Opens a search and the radio it found. There is no destructor on purpose of use: the cases close
// the two handles themselves, in the wrong way or twice.
struct Radio {
    HANDLE radio = nullptr;
    HANDLE search = nullptr;
    Radio() {
        BLUETOOTH_FIND_RADIO_PARAMS params{sizeof(BLUETOOTH_FIND_RADIO_PARAMS)};
        search = BluetoothFindFirstRadio(&params, &radio);
    }
};

BOOL close_radio_twice() {
    Radio r;
    BluetoothFindRadioClose(r.search);
    CloseHandle(r.radio);
    return CloseHandle(r.radio);
}

BOOL close_search_with_close_handle() {
    Radio r;
    // CloseHandle must leave the search open, so that the proper close two lines below succeeds
    // without a report of its own.
    const BOOL result = CloseHandle(r.search);
    CloseHandle(r.radio);
    BluetoothFindRadioClose(r.search);
    return result;
}

BOOL close_radio_as_search() {
    Radio r;
    // The opposite mix-up: the radio is no search, so this call must fail and leave the radio for
    // CloseHandle.
    const BOOL result = BluetoothFindRadioClose(r.radio);
    CloseHandle(r.radio);
    BluetoothFindRadioClose(r.search);
    return result;
}

BOOL close_search_twice() {
    Radio r;
    CloseHandle(r.radio);
    BluetoothFindRadioClose(r.search);
    return BluetoothFindRadioClose(r.search);
}

BOOL free_library_twice() {
    HMODULE module = LoadLibraryW(u"winhttp.dll");
    FreeLibrary(module);
    return FreeLibrary(module);
}

BOOL entry_point_after_free() {
    HMODULE module = LoadLibraryW(u"winhttp.dll");
    FreeLibrary(module);
    // The lookup gives a pointer, so null is mapped to FALSE to fit the table's rule that a misuse
    // returns FALSE.
    return GetProcAddress(module, "WinHttpOpen") == nullptr ? FALSE : TRUE;
}

BOOL close_internet_handle_twice() {
    HMODULE module = LoadLibraryW(u"winhttp.dll");
    const auto open = entry_point<decltype(&WinHttpOpen)>(module, "WinHttpOpen");
    const auto close = entry_point<decltype(&WinHttpCloseHandle)>(module, "WinHttpCloseHandle");
    HINTERNET session = open(u"agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    close(session);
    const BOOL result = close(session);
    FreeLibrary(module);
    return result;
}

BOOL free_information_twice() {
    KeyCredentialManagerInfo *record = nullptr;
    KeyCredentialManagerGetInformation(&record);
    KeyCredentialManagerFreeInformation(record);
    KeyCredentialManagerFreeInformation(record);
    // The release function's result is not used here, so the constant merely satisfies the shared
    // check. The report is what this case tests.
    return FALSE;
}

BOOL free_foreign_information() {
    // This record lives on the stack and was not handed out by the platform, so the call must
    // report it and not try to free its memory.
    KeyCredentialManagerInfo foreign{};
    KeyCredentialManagerFreeInformation(&foreign);
    return FALSE;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Misuse,
    testing::Values(
        MisuseCase{"close_null_handle", [] { return CloseHandle(nullptr); }, "CloseHandle:"},
        MisuseCase{"close_foreign_handle", [] { return CloseHandle(reinterpret_cast<HANDLE>(0x4004)); },
                   "CloseHandle:"},
        MisuseCase{"close_radio_twice", &close_radio_twice, "CloseHandle:"},
        MisuseCase{"close_search_with_close_handle", &close_search_with_close_handle, "CloseHandle:"},
        MisuseCase{"close_radio_as_search", &close_radio_as_search, "BluetoothFindRadioClose:"},
        MisuseCase{"close_search_twice", &close_search_twice, "BluetoothFindRadioClose:"},
        MisuseCase{"free_unloaded_library", [] { return FreeLibrary(reinterpret_cast<HMODULE>(0x1234)); },
                   "FreeLibrary:"},
        MisuseCase{"free_library_twice", &free_library_twice, "FreeLibrary:"},
        MisuseCase{"entry_point_after_free", &entry_point_after_free, "GetProcAddress:"},
        MisuseCase{"close_internet_handle_twice", &close_internet_handle_twice, "WinHttpCloseHandle:"},
        MisuseCase{"free_information_twice", &free_information_twice, "KeyCredentialManagerFreeInformation:"},
        MisuseCase{"free_foreign_information", &free_foreign_information,
                   "KeyCredentialManagerFreeInformation:"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformTest, RadioSearchTakesOnlyItsOwnRecordSize) {
    winplat::status_control::set_bluetooth_radio(true);
    HANDLE radio = nullptr;
    // The size member identifies the structure, so a size 4 bytes too large is refused, as is a
    // null pointer. Neither call may write the radio or leave a handle counted.
    BLUETOOTH_FIND_RADIO_PARAMS wrong_size{sizeof(BLUETOOTH_FIND_RADIO_PARAMS) + 4};
    EXPECT_EQ(BluetoothFindFirstRadio(&wrong_size, &radio), nullptr);
    EXPECT_EQ(BluetoothFindFirstRadio(nullptr, &radio), nullptr);
    EXPECT_EQ(radio, nullptr);
    EXPECT_EQ(outstanding("bluetooth_handles"), 0);
}

TEST_F(PlatformTest, ResetReleasesWhatWasLeftOutstanding) {
    winplat::status_control::set_bluetooth_radio(true);
    Radio leaked_radio;
    KeyCredentialManagerInfo *leaked_record = nullptr;
    KeyCredentialManagerGetInformation(&leaked_record);
    HMODULE leaked_module = LoadLibraryW(u"winhttp.dll");
    entry_point<decltype(&WinHttpOpen)>(leaked_module, "WinHttpOpen")(u"agent", 0, nullptr, nullptr, 0);
    for (const char *kind : {"bluetooth_handles", "key_credential_info_records", "loaded_libraries",
                             "winhttp_handles"}) {
        // A lower bound is enough because the kinds differ in number: the search and the radio
        // already make two Bluetooth handles.
        EXPECT_GE(outstanding(kind), 1) << kind;
    }
    winplat::reset();
    for (const auto &[kind, count] : winplat::outstanding()) {
        EXPECT_EQ(std::get<std::int64_t>(count.v), 0) << kind;
    }
}

}  // namespace
