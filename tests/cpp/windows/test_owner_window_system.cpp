// The owner window read back through the system's own window manager: what a
// user's desktop (and the platform's dialogs) see of it.
#include <gtest/gtest.h>

#include <string>

#include "window/owner_window.h"
// After windows.h, which the owner window's header brings.
#include <tlhelp32.h>

namespace {

// Returns an empty string when the call fails, so a dead window fails the comparison. The buffer
// takes 63 characters and the terminator; a longer name would be cut.
std::wstring class_name(HWND window) {
    wchar_t text[64] = {};
    const int length = GetClassNameW(window, text, 64);
    return std::wstring(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::wstring title(HWND window) {
    wchar_t text[64] = {};
    const int length = GetWindowTextW(window, text, 64);
    return std::wstring(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Returns -1 when no snapshot can be taken. This kind of snapshot covers the threads of the whole
// system whatever process id is passed, hence the filter on the owner below.
int threads_in_this_process() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return count;
}

// Opened before the window closes, so the thread's end can be waited for.
struct ThreadHandle {
    HANDLE handle;
    explicit ThreadHandle(DWORD id) : handle(OpenThread(SYNCHRONIZE, FALSE, id)) {}
    ~ThreadHandle() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

TEST(OwnerWindow, IsAZeroSizedVisiblePopupWithItsClassAndTitle) {
    const HWND window = get_owner_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsWindow(window));
    EXPECT_EQ(class_name(window), L"WebAuthnPybindWindow");
    EXPECT_EQ(title(window), L"WebAuthn Helper");
    // The system adds WS_CLIPSIBLINGS to every top-level window it reports.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), static_cast<DWORD>(WS_EX_APPWINDOW));
    // Starts at -1 so that the zeros checked below must have come from the call.
    RECT bounds{-1, -1, -1, -1};
    ASSERT_TRUE(GetWindowRect(window, &bounds));
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right - bounds.left, 0);
    EXPECT_EQ(bounds.bottom - bounds.top, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow()) << "a top-level window";
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), GetModuleHandleA(nullptr))
        << "registered for the executable, not for this module";
}

TEST(OwnerWindow, OneThreadOfItsOwnAndOneHandleForManyCalls) {
    // Had the window been made earlier in this process, its thread would already be in the first
    // count and the expected increase of one would not appear.
    ASSERT_FALSE(owner_window_ready.load()) << "needs a process of its own, as ctest gives each case";
    const int threads_before = threads_in_this_process();
    const HWND window = get_owner_window();
    ASSERT_NE(window, nullptr);
    const DWORD window_thread = GetWindowThreadProcessId(window, nullptr);
    EXPECT_NE(window_thread, GetCurrentThreadId());
    EXPECT_EQ(threads_in_this_process(), threads_before + 1);
    for (int call = 0; call < 100; ++call) ASSERT_EQ(get_owner_window(), window);
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), window_thread);
    EXPECT_EQ(threads_in_this_process(), threads_before + 1);
}

TEST(OwnerWindow, ClosedFromOutsideEndsItsThreadAndIsNotRestarted) {
    const HWND window = get_owner_window();
    ASSERT_NE(window, nullptr);
    // Taken while the window exists, since a destroyed window no longer leads to its thread.
    const ThreadHandle thread(GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(thread.handle, nullptr);
    const int threads_with_window = threads_in_this_process();

    // As the taskbar button's Close does.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread.handle, 10000), WAIT_OBJECT_0) << "the window thread did not end";
    EXPECT_FALSE(IsWindow(window));

    // After the close the function still returns the old handle, although it no longer names a
    // window. Callers can therefore receive a dead handle, and asking again creates neither a
    // window nor a thread.
    EXPECT_EQ(get_owner_window(), window) << "the published handle stays";
    EXPECT_EQ(FindWindowW(L"WebAuthnPybindWindow", nullptr), nullptr) << "no second window";
    EXPECT_EQ(threads_in_this_process(), threads_with_window - 1) << "no second thread";
}

}  // namespace
