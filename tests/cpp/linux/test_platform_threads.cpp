// The virtual platform called from many native threads at once, as a host
// process may: each thread registers, signs, runs the status probes and a
// window of its own while another thread reads the controls. Afterwards every
// record, handle and library is back, nothing was misused, and each
// credential counted exactly its own assertions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpp/linux/registration.h"
#include "winplat/bluetooth.h"
#include "winplat/control.h"
#include "winplat/kernel32.h"
#include "winplat/keycredmgr.h"
#include "winplat/ole32.h"
#include "winplat/status_control.h"
#include "winplat/user32.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"
#include "winplat/window_control.h"
#include "winplat/winhttp.h"

namespace {

using test_registration::register_credential;

// Each thread works under a relying party of its own, so this count also sizes the credential
// table and scales the expected totals: 8 threads times 40 rounds leave 320 credentials.
constexpr int kThreads = 8;
// The round number also selects the optional steps: signing runs in the ten rounds divisible by 4
// (0 to 36) and the window in the five divisible by 8 (0 to 32).
constexpr int kRounds = 40;
constexpr WCHAR kWindowClass[] = u"StressWindow";

using Bytes = std::vector<std::uint8_t>;

// A kind that is missing from the census fails the test and gives -1, so a misspelt name cannot
// pass for a count of zero.
std::int64_t outstanding(const std::string &kind) {
    for (const auto &[name, value] : winplat::outstanding()) {
        if (name == kind) return std::get<std::int64_t>(value.v);
    }
    ADD_FAILURE() << "no census entry " << kind;
    return -1;
}

// Thread 3 gets "thread-3.example". Copying char by char into 16-bit units is a correct conversion
// because the text is pure ASCII.
std::u16string rp_of(int thread) {
    const std::string ascii = "thread-" + std::to_string(thread) + ".example";
    return std::u16string(ascii.begin(), ascii.end());
}

// The id is taken by value because the request record wants a writable pointer. The records point
// into locals of this function, which stay alive until the call has returned.
void sign_with(const std::u16string &rp_id, Bytes credential_id) {
    Bytes challenge{1, 2, 3};
    WEBAUTHN_CLIENT_DATA client_data{1, 3, challenge.data(), u"SHA-256"};
    WEBAUTHN_CREDENTIAL allowed{1, static_cast<DWORD>(credential_id.size()), credential_id.data(), u"public-key"};
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
    options.dwVersion = 9;
    options.dwTimeoutMilliseconds = 120000;
    options.CredentialList = WEBAUTHN_CREDENTIALS{1, &allowed};
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    PWEBAUTHN_ASSERTION record = nullptr;
    EXPECT_EQ(WebAuthNAuthenticatorGetAssertion(nullptr, rp_id.c_str(), &client_data, &options, &record), S_OK);
    // EXPECT_EQ does not leave the function, so a failed call must be kept away from the
    // dereference. The id is compared before the release because its bytes belong to the record.
    if (record != nullptr) {
        EXPECT_EQ(Bytes(record->Credential.pbId, record->Credential.pbId + record->Credential.cbId), credential_id);
        WebAuthNFreeAssertion(record);
    }
}

// A missing export stays null through both casts, so callers can test the typed pointer. The
// signature comes from decltype of the declared function, which must match what the library
// exports under that name.
template <typename Function>
Function entry_point(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// What the status report asks of each component, with everything released.
void probe_status() {
    BOOL ready = FALSE;
    KeyCredentialManagerOperationErrorStates flags = KeyCredentialManagerOperationErrorStateNone;
    EXPECT_EQ(KeyCredentialManagerGetOperationErrorStates(KeyCredentialManagerProvisioning, &ready, &flags), S_OK);
    EXPECT_TRUE(ready);

    KeyCredentialManagerInfo *information = nullptr;
    EXPECT_EQ(KeyCredentialManagerGetInformation(&information), S_OK);
    if (information != nullptr) {
        WCHAR wide[40] = {};
        // 39 is 32 hex digits, 4 hyphens and 2 braces plus the terminator. The conversion to UTF-8
        // below also gives 39, since it is asked to include the terminator and each character
        // takes one byte.
        EXPECT_EQ(StringFromGUID2(information->containerId, wide, 40), 39);
        char utf8[80] = {};
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, 80, nullptr, nullptr), 39);
        EXPECT_STREQ(utf8, winplat::status_control::default_container_text);
        KeyCredentialManagerFreeInformation(information);
    }

    BLUETOOTH_FIND_RADIO_PARAMS params{sizeof(BLUETOOTH_FIND_RADIO_PARAMS)};
    HANDLE radio = nullptr;
    HBLUETOOTH_RADIO_FIND search = BluetoothFindFirstRadio(&params, &radio);
    EXPECT_NE(search, nullptr);
    if (search != nullptr) {
        // The radio and the search are two handles with different closing functions. Both must be
        // closed for the bluetooth_handles count to be zero at the end.
        EXPECT_TRUE(CloseHandle(radio));
        EXPECT_TRUE(BluetoothFindRadioClose(search));
    }

    HMODULE winhttp = LoadLibraryW(u"winhttp.dll");
    EXPECT_NE(winhttp, nullptr);
    if (winhttp == nullptr) return;
    const auto open = entry_point<decltype(&WinHttpOpen)>(winhttp, "WinHttpOpen");
    const auto connect = entry_point<decltype(&WinHttpConnect)>(winhttp, "WinHttpConnect");
    const auto close = entry_point<decltype(&WinHttpCloseHandle)>(winhttp, "WinHttpCloseHandle");
    if (open != nullptr && connect != nullptr && close != nullptr) {
        HINTERNET session = open(u"stress", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
        HINTERNET connection = connect(session, u"www.example.com", INTERNET_DEFAULT_HTTPS_PORT, 0);
        EXPECT_NE(connection, nullptr);
        EXPECT_TRUE(close(connection));
        EXPECT_TRUE(close(session));
    } else {
        ADD_FAILURE() << "winhttp entry point missing";
    }
    // The library goes last because the three function pointers above were obtained from it.
    EXPECT_TRUE(FreeLibrary(winhttp));
}

// A window on this thread, closed the way the desktop closes it: its loop
// ends once the default procedure has destroyed it.
LRESULT CALLBACK quit_on_destroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The quit message goes to the queue of the calling thread, so a worker ends its own loop and
    // no other. Without it GetMessageA would go on waiting after the window is gone.
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void run_window() {
    HWND window = CreateWindowExW(0, kWindowClass, u"stress", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // Posting before the loop starts is fine, since the message waits in this thread's queue. The
    // default procedure answers WM_CLOSE by destroying the window, which brings WM_DESTROY to
    // quit_on_destroy.
    EXPECT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    MSG message;
    int dispatched = 0;
    // GetMessageA gives 0 for the quit message and -1 for an error, and both end the loop. The
    // quit message is therefore not among the dispatched ones counted below.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        ++dispatched;
    }
    EXPECT_GE(dispatched, 1);
}

TEST(PlatformThreads, ManyThreadsUseEveryComponentAtOnce) {
    winplat::reset();
    winplat::status_control::set_bluetooth_radio(true);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    window_class.lpfnWndProc = quit_on_destroy;
    window_class.lpszClassName = kWindowClass;
    // The class is registered once, before any worker starts, because all workers create their
    // windows from it.
    ASSERT_NE(RegisterClassExW(&window_class), 0);

    std::atomic<bool> working{true};
    std::atomic<int> observations{0};
    // Reads (and empties) what the workers write, while they write it.
    std::thread observer([&] {
        while (working.load()) {
            (void)winplat::calls();
            (void)winplat::outstanding();
            EXPECT_TRUE(winplat::misuses().empty());
            (void)winplat::windows();
            (void)winplat::webauthn::credentials();
            winplat::clear_calls();
            observations.fetch_add(1);
            std::this_thread::yield();
        }
    });

    // The outer vector has its full size before the threads start and worker t touches slot t
    // alone, so the slots need no lock.
    std::vector<std::vector<Bytes>> credentials(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &credentials] {
            const std::u16string rp_id = rp_of(t);
            for (int round = 0; round < kRounds; ++round) {
                credentials[t].push_back(register_credential(rp_id));
                // The list already holds the credential made in this round, so round 4 signs with
                // five credentials, not four.
                for (const Bytes &id : credentials[t]) {
                    if (round % 4 == 0) sign_with(rp_id, id);
                }
                probe_status();
                if (round % 8 == 0) run_window();
            }
        });
    }
    // The workers are joined before the observer is told to stop, so it keeps reading until their
    // last call is done.
    for (auto &worker : workers) worker.join();
    working.store(false);
    observer.join();
    EXPECT_GT(observations.load(), 0);

    EXPECT_TRUE(winplat::misuses().empty());
    for (const char *kind : {"attestation_records", "assertion_records", "key_credential_info_records",
                             "bluetooth_handles", "winhttp_handles", "loaded_libraries", "windows"}) {
        EXPECT_EQ(outstanding(kind), 0) << kind;
    }
    EXPECT_EQ(outstanding("credential_keys"), kThreads * kRounds);
    // A credential made in round r signed once in each later round divisible by 4.
    int expected_signatures = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Round r signs with r + 1 credentials, so the sum is 1 + 5 + 9 up to 37, which is 190 for
        // a thread and 1520 for all eight.
        if (round % 4 == 0) expected_signatures += round + 1;
    }
    const auto held = winplat::webauthn::credentials();
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kThreads * kRounds));
    // Counters start at zero and rise by one with an assertion, so an update lost between threads
    // would show up as a total that is too small.
    std::uint64_t signatures = 0;
    for (const auto &credential : held) signatures += credential.sign_count;
    EXPECT_EQ(signatures, static_cast<std::uint64_t>(kThreads * expected_signatures));
    winplat::reset();
    EXPECT_EQ(outstanding("credential_keys"), 0);
}

}  // namespace
