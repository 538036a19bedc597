// The virtual window system: per-thread queues, window procedures on the
// window's own thread, destruction, the quit message, faults and controls.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "winplat/control.h"
#include "winplat/kernel32.h"
#include "winplat/user32.h"
#include "winplat/window_control.h"

namespace {

// Start of the range Win32 leaves to applications, so WM_USER + 1 and WM_USER + 2 cannot be
// mistaken for system messages such as WM_CLOSE.
constexpr UINT WM_USER = 0x0400;
constexpr WCHAR test_class[] = u"TestWindowClass";

struct Seen {
    UINT message;
    DWORD thread_id;
};

// Guards seen_messages, which window threads append to while the test thread reads or clears it.
std::mutex seen_lock;
std::vector<Seen> seen_messages;

// Returns the recorded message codes in order of arrival, filtered by keep. An empty std::function
// tests false, so the default keeps everything. The filter runs with seen_lock held and must not
// call seen() itself, because the mutex is not recursive.
std::vector<UINT> seen(std::function<bool(const Seen &)> keep = {}) {
    std::lock_guard<std::mutex> guard(seen_lock);
    std::vector<UINT> out;
    for (const auto &s : seen_messages)
        if (!keep || keep(s)) out.push_back(s.message);
    return out;
}

// Records every message with the thread it ran on; ends the loop on WM_DESTROY.
LRESULT CALLBACK recording_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        // The lock must be released before the calls below. DefWindowProcW answers WM_CLOSE by
        // destroying the window, which re-enters this procedure with WM_DESTROY on the same
        // thread; a lock still held would deadlock there.
        std::lock_guard<std::mutex> guard(seen_lock);
        seen_messages.push_back(Seen{message, winplat::window_thread_id()});
    }
    if (message == WM_DESTROY) {
        // The 7 travels as the wParam of WM_QUIT into WindowThread::quit_code_, where it differs
        // from the initial -1.
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Returns 0 when registration fails, which includes a name that is already registered.
ATOM register_test_class(const WCHAR *name = test_class) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    window_class.lpfnWndProc = recording_proc;
    window_class.lpszClassName = name;
    return RegisterClassExW(&window_class);
}

// Needs test_class to be registered. The calling thread becomes the owner, so the window's
// messages arrive in that thread's queue and only that thread may destroy it.
HWND create_test_window(const WCHAR *title = u"Test") {
    return CreateWindowExW(0, test_class, title, WS_VISIBLE, 1, 2, 30, 40, nullptr, nullptr, nullptr, nullptr);
}

// Destroyed windows can still be found here, with exists set to false, so a result does not prove
// that the window is alive.
std::optional<winplat::WindowInfo> info_of(HWND window) {
    for (const auto &w : winplat::windows())
        if (w.handle == window) return w;
    return std::nullopt;
}

// Reads the "windows" entry of the outstanding-object census; -1 means that there is no such
// entry, as opposed to a count of 0.
long long live_windows() {
    for (const auto &[kind, count] : winplat::outstanding())
        if (kind == "windows") return std::get<std::int64_t>(count.v);
    return -1;
}

// A thread that creates a test window and runs a message loop until WM_QUIT.
class WindowThread {
public:
    // Returns only after the new thread has tried to create its window, so window() is settled
    // from then on. The future is taken before the promise moves into the lambda, and the lambda
    // is mutable because set_value changes its captured promise.
    WindowThread() {
        std::promise<HWND> created;
        auto handle = created.get_future();
        thread_ = std::thread([this, created = std::move(created)]() mutable {
            created.set_value(create_test_window());
            MSG message{};
            // GetMessageA gives 0 for WM_QUIT and -1 for an error. Testing for > 0 stops on both,
            // and loop_result_ keeps which one it was.
            while ((loop_result_ = GetMessageA(&message, nullptr, 0, 0)) > 0) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            quit_code_ = static_cast<int>(message.wParam);
        });
        window_ = handle.get();
    }
    // Lets a test leave at any point, even through a failed ASSERT. After join() nothing is left
    // to do; if the test already closed the window, only the join remains; otherwise the window is
    // closed first, since the loop would not end by itself.
    ~WindowThread() {
        if (!thread_.joinable()) return;
        const auto info = info_of(window_);
        if (info && info->exists) winplat::close_window(window_, true);
        thread_.join();
    }
    HWND window() const { return window_; }
    // Dereferences the lookup unchecked, so the window must still be on record. It may already be
    // destroyed.
    DWORD thread_id() const { return info_of(window_)->thread_id; }
    // Waits for the thread to end and tells how its loop ended.
    BOOL join() {
        // Call at most once, as joining a thread twice throws. The join also makes it safe to read
        // loop_result_ and quit_code_, which the window's thread writes without a lock.
        thread_.join();
        return loop_result_;
    }
    int quit_code() const { return quit_code_; }

private:
    HWND window_ = nullptr;
    BOOL loop_result_ = 1;
    int quit_code_ = -1;
    std::thread thread_;
};

// Single-thread scenarios run on a thread of their own, so that nothing is
// left in the test runner's queue.
void on_new_thread(const std::function<void()> &body) { std::thread(body).join(); }

class WindowSystem : public testing::Test {
protected:
    void SetUp() override {
        // Reset comes first because a class name left by an earlier test would make the
        // registration below return 0.
        winplat::reset();
        {
            std::lock_guard<std::mutex> guard(seen_lock);
            seen_messages.clear();
        }
        ASSERT_NE(register_test_class(), 0);
    }
};

TEST_F(WindowSystem, ProcedureRunsOnTheWindowsThreadAndCloseEndsItsLoop) {
    WindowThread owner;
    ASSERT_NE(owner.window(), nullptr);
    // Posted before the close, so it must also come first in the recorded order.
    ASSERT_TRUE(PostMessageW(owner.window(), WM_USER + 1, 0, 0));
    EXPECT_EQ(winplat::close_window(owner.window(), true), winplat::CloseOutcome::loop_ended);

    EXPECT_EQ(owner.join(), 0) << "WM_QUIT must end GetMessageA with 0";
    EXPECT_EQ(owner.quit_code(), 7);
    // The exact list also shows that creation sends nothing to the procedure and that WM_QUIT ends
    // the loop without being dispatched.
    EXPECT_EQ(seen(), (std::vector<UINT>{WM_USER + 1, WM_CLOSE, WM_DESTROY}));
    const DWORD window_thread = owner.thread_id();
    EXPECT_NE(window_thread, winplat::window_thread_id());
    // Keeps only messages handled on some other thread; an empty result means that there were
    // none.
    EXPECT_TRUE(seen([&](const Seen &s) { return s.thread_id != window_thread; }).empty());
    const auto info = info_of(owner.window());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->exists);
    EXPECT_FALSE(info->thread_running);
    EXPECT_FALSE(PostMessageW(owner.window(), WM_USER, 0, 0)) << "a destroyed window takes no messages";
}

TEST_F(WindowSystem, ThreadMessagesStayInThePostersQueue) {
    // Gives the null-window message a live window it could wrongly reach; the final list would
    // then contain WM_USER + 2.
    WindowThread other;
    on_new_thread([] {
        ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 5, 6));
        MSG message{};
        ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
        EXPECT_EQ(message.hwnd, nullptr);
        EXPECT_EQ(message.message, WM_USER + 2);
        EXPECT_EQ(message.wParam, 5u);
        EXPECT_EQ(message.lParam, 6);
    });
    EXPECT_EQ(winplat::close_window(other.window(), true), winplat::CloseOutcome::loop_ended);
    EXPECT_EQ(seen(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
}

TEST_F(WindowSystem, QuitComesAfterEveryPostedMessage) {
    on_new_thread([] {
        // The quit is requested before the message is posted, yet must be retrieved after it:
        // WM_USER first, then WM_QUIT with 3.
        PostQuitMessage(3);
        ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
        MSG message{};
        EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
        EXPECT_EQ(message.message, WM_USER);
        EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
        EXPECT_EQ(message.message, WM_QUIT);
        EXPECT_EQ(message.wParam, 3u);
    });
}

TEST_F(WindowSystem, OnlyTheCreatingThreadDestroysAWindowAndOnlyOnce) {
    WindowThread owner;
    // Called from the test's thread, which does not own the window.
    EXPECT_FALSE(DestroyWindow(owner.window()));
    EXPECT_TRUE(info_of(owner.window())->exists);
    EXPECT_TRUE(seen().empty()) << "a refused destruction must not reach the procedure";

    on_new_thread([] {
        HWND window = create_test_window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(DestroyWindow(window));
        EXPECT_FALSE(DestroyWindow(window));
        MSG message{};
        EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0) << "the procedure's quit message";
    });
    // The owner's window is still open here, so the single entry comes from the second window.
    // DestroyWindow skips WM_CLOSE, unlike close_window.
    EXPECT_EQ(seen(), (std::vector<UINT>{WM_DESTROY})) << "WM_DESTROY is delivered exactly once";
}

TEST_F(WindowSystem, CensusCountsLiveWindows) {
    // Counts are compared with a starting value, so windows that already exist do not matter.
    const long long before = live_windows();
    WindowThread first;
    WindowThread second;
    EXPECT_EQ(live_windows(), before + 2);
    winplat::close_window(first.window(), true);
    EXPECT_EQ(live_windows(), before + 1);
}

TEST_F(WindowSystem, CreationIsLoggedAndRecorded) {
    on_new_thread([] {
        winplat::clear_calls();
        const HWND window = CreateWindowExW(WS_EX_APPWINDOW, test_class, u"Title \u00e9", WS_POPUP | WS_VISIBLE, 3,
                                            4, 50, 60, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        // Taken straight after creation, because calls.back() must still be the CreateWindowExW
        // entry.
        const auto calls = winplat::calls();
        ASSERT_EQ(calls.back().function, "CreateWindowExW");
        const winplat::Map &fields = calls.back().fields;
        std::vector<std::string> names;
        for (const auto &[name, value] : fields) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"dwExStyle", "lpClassName", "lpWindowName", "dwStyle", "X", "Y",
                                                   "nWidth", "nHeight", "hWndParent", "hMenu", "hInstance",
                                                   "lpParam", "result"}));
        // The indices follow the name list above: 1 is lpClassName, 2 is lpWindowName and 12 is
        // result.
        EXPECT_EQ(std::get<std::string>(fields[1].second.v), "TestWindowClass");
        EXPECT_EQ(std::get<std::string>(fields[2].second.v), "Title \u00e9");
        EXPECT_EQ(std::get<std::int64_t>(fields[12].second.v), reinterpret_cast<std::intptr_t>(window));

        const auto info = info_of(window);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->class_name, "TestWindowClass");
        EXPECT_EQ(info->title, "Title \u00e9");
        EXPECT_EQ(info->style, WS_POPUP | WS_VISIBLE);
        EXPECT_EQ(info->ex_style, WS_EX_APPWINDOW);
        EXPECT_EQ((std::vector<int>{info->x, info->y, info->width, info->height}), (std::vector<int>{3, 4, 50, 60}));
        EXPECT_TRUE(info->visible);
        EXPECT_EQ(info->thread_id, winplat::window_thread_id());
        EXPECT_FALSE(info->thread_running) << "no message loop has run on this thread";
        EXPECT_TRUE(DestroyWindow(window));
        MSG message{};
        // Takes the quit message that recording_proc posted during DestroyWindow.
        GetMessageA(&message, nullptr, 0, 0);
    });
}

TEST_F(WindowSystem, CreationNeedsARegisteredClass) {
    EXPECT_EQ(CreateWindowExW(0, u"NeverRegistered", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(register_test_class(), 0) << "a class name is registered once";
}

TEST_F(WindowSystem, ResetDropsOnlyClassesWithoutLiveWindows) {
    ASSERT_NE(register_test_class(u"SpareClass"), 0);
    WindowThread owner;
    winplat::reset();
    EXPECT_NE(register_test_class(u"SpareClass"), 0) << "an unused class is gone after reset";
    EXPECT_EQ(register_test_class(), 0) << "the class of a live window stays";
    EXPECT_TRUE(info_of(owner.window())->exists) << "reset must not destroy a running thread's window";
    EXPECT_EQ(winplat::close_window(owner.window(), true), winplat::CloseOutcome::loop_ended);
}

TEST_F(WindowSystem, ClosingAWindowThatIsGoneIsRefused) {
    EXPECT_EQ(winplat::close_window(reinterpret_cast<HWND>(std::uintptr_t{0x1234}), false),
              winplat::CloseOutcome::no_such_window);
    WindowThread owner;
    winplat::close_window(owner.window(), true);
    // The record of a destroyed window does not count as a window that can be closed.
    EXPECT_EQ(winplat::close_window(owner.window(), false), winplat::CloseOutcome::no_such_window);
}

TEST_F(WindowSystem, MessageLoopsAreCountedOncePerThread) {
    const int before = winplat::message_loops_started();
    on_new_thread([] {
        // All three messages are queued first, so none of the three GetMessageA calls below has to
        // wait.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
        MSG message{};
        for (int i = 0; i < 3; ++i) GetMessageA(&message, nullptr, 0, 0);
    });
    // Three retrievals on one thread add 1, not 3.
    EXPECT_EQ(winplat::message_loops_started(), before + 1);
}

struct FaultCase {
    const char *function;
    std::function<bool()> attempt;  // true when the call succeeded
};

class WindowSystemFault : public WindowSystem, public testing::WithParamInterface<FaultCase> {};

TEST_P(WindowSystemFault, FailsOnceThenWorks) {
    const FaultCase &fault = GetParam();
    winplat::reset();  // the fixture's class goes, so registration can be retried
    on_new_thread([&] {
        // The registration case must start without the class, or its second attempt would fail as
        // a duplicate. The other cases register it before the fault is armed.
        if (std::string(fault.function) != "RegisterClassExW") {
            ASSERT_NE(register_test_class(), 0);
        }
        winplat::fail_next(fault.function, E_FAIL);
        EXPECT_FALSE(fault.attempt()) << "the faulted call must fail";
        EXPECT_TRUE(fault.attempt()) << "faults are one-shot";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Functions, WindowSystemFault,
    testing::Values(FaultCase{"RegisterClassExW", [] { return register_test_class() != 0; }},
                    FaultCase{"CreateWindowExW",
                              [] {
                                  const HWND window = create_test_window();
                                  // Under the fault the handle is null and the && skips
                                  // DestroyWindow; on success the window is destroyed, so no live
                                  // window is left behind.
                                  return window != nullptr && DestroyWindow(window);
                              }},
                    FaultCase{"GetModuleHandleA", [] { return GetModuleHandleA(nullptr) != nullptr; }},
                    FaultCase{"PostMessageW", [] { return PostMessageW(nullptr, WM_USER, 0, 0) != FALSE; }}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.function); });

TEST(Process, ExecutableHandleIsStableAndOtherModulesUnknown) {
    const HMODULE executable = GetModuleHandleA(nullptr);
    EXPECT_NE(executable, nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), executable);
    EXPECT_EQ(GetModuleHandleA("webauthn.dll"), nullptr);
}

TEST(Process, SleepWaitsAtLeastTheGivenTime) {
    // A steady clock is unaffected by system time changes. Only the lower bound is checked, since
    // a sleep may overrun on a busy machine.
    const auto start = std::chrono::steady_clock::now();
    Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
