// The owner window starts once per process, so every case runs in a forked
// child with a fresh process state; the test runner itself never starts it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/cpp/linux/forked_child.h"
#include "window/owner_window.h"
#include "winplat/control.h"
#include "winplat/window_control.h"

namespace {

// Each comparison gives a bool that adds 0 or 1. The name must match the log exactly, so a
// misspelt function counts as 0 and would let a check for "== 0" pass.
int call_count(const std::string &function) {
    int n = 0;
    for (const auto &call : winplat::calls()) n += call.function == function;
    return n;
}

using Expected = std::vector<std::pair<std::string, winplat::Value>>;

// The fields of the latest logged call of `function`, or none.
winplat::Map last_fields(const std::string &function) {
    // One local copy supplies both rbegin and rend, so the iterators belong to the same container
    // even if the window thread logs another call meanwhile.
    const auto calls = winplat::calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->function == function) return it->fields;
    // With an empty map, expect_fields finds none of its names and reports each as differing, so a
    // call that was never logged fails the test.
    return {};
}

// Equal scalars: None, an int or a text.
bool same_value(const winplat::Value &got, const winplat::Value &want) {
    // Comparing the alternatives first keeps the std::get calls below from throwing, and makes
    // None differ from the integer 0.
    if (got.v.index() != want.v.index()) return false;
    if (auto *i = std::get_if<std::int64_t>(&got.v)) return *i == std::get<std::int64_t>(want.v);
    if (auto *s = std::get_if<std::string>(&got.v)) return *s == std::get<std::string>(want.v);
    // Two values of any other kind, such as nested maps, compare unequal even when they are the
    // same; pass such a map to expect_fields instead.
    return std::holds_alternative<std::monostate>(got.v);
}

// Checks just the expected names: further fields in the log are ignored, and the order of fields
// does not matter.
void expect_fields(ChildChecks &checks, const std::string &what, const winplat::Map &fields,
                   const Expected &expected) {
    for (const auto &[name, want] : expected) {
        // Starts as false so that a name missing from the log fails. If a name were logged twice,
        // the last entry would decide.
        bool same = false;
        for (const auto &[logged, got] : fields)
            if (logged == name) same = same_value(got, want);
        checks.expect(same, what + " field " + name + " differs");
    }
}

// A predicate for eventually(). It counts loops started, not loops running, so it stays true after
// the loop ends and turns false if a second one starts.
bool window_loop_running() { return winplat::message_loops_started() == 1; }

// Lets a wrongly started second thread reach its loop before counting.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Wraps a pointer the way expected handle fields need it. Null handles go through it too, while a
// null text such as lpszMenuName is expected as an empty Value.
winplat::Value handle(const void *h) { return winplat::handle_value(h); }

// The child reports its failed checks as text, so comparing with the empty string means that every
// check held.
TEST(OwnerWindow, OneThreadServesEveryCall) {
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  const HWND first = get_owner_window();
                  checks.expect(first != nullptr, "no window");
                  // Destroying a std::thread that is still joinable calls std::terminate, so the
                  // global object must have let go of the thread by the time the call returns.
                  checks.expect(!owner_window_thread.joinable(), "thread object still holds the thread");
                  checks.expect(eventually(window_loop_running), "window thread never reached its loop");
                  for (int i = 0; i < 20; ++i) checks.expect(get_owner_window() == first, "handle changed");
                  settle();
                  checks.expect(winplat::message_loops_started() == 1, "more than one window thread");
                  checks.expect(call_count("CreateWindowExW") == 1, "window created more than once");
                  checks.expect(call_count("RegisterClassExW") == 1, "class registered more than once");
                  // The log may hold no Sleep at all, when the window was ready before the caller
                  // had to wait; the loop then checks nothing. Only the length of each step is
                  // fixed, not the number of steps.
                  for (const auto &call : winplat::calls())
                      if (call.function == "Sleep")
                          checks.expect(std::get<std::int64_t>(call.fields[0].second.v) == 10,
                                        "the wait sleeps in steps of 10 ms");
              }),
              "");
}

TEST(OwnerWindow, IsAZeroSizedVisiblePopupWithATaskbarButton) {
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  const HWND window = get_owner_window();
                  checks.expect(eventually(window_loop_running), "window thread never reached its loop");
                  const auto info = winplat::owner_window();
                  checks.expect(info.has_value(), "no owner window");
                  // A failed check is recorded but does not stop the child, so the test must leave
                  // by itself before it dereferences an empty optional.
                  if (!info) return;
                  checks.expect(info->handle == window, "the published handle is not the window's");
                  checks.expect(info->class_name == "WebAuthnPybindWindow", "class " + info->class_name);
                  checks.expect(info->title == "WebAuthn Helper", "title " + info->title);
                  // This is WS_POPUP (0x80000000) combined with WS_VISIBLE (0x10000000); without
                  // the latter the window would need a separate call to show it.
                  checks.expect(info->style == 0x90000000u, "style");
                  checks.expect(info->ex_style == WS_EX_APPWINDOW, "extended style");
                  checks.expect(info->x == 0 && info->y == 0, "position");
                  checks.expect(info->width == 0 && info->height == 0, "size");
                  checks.expect(info->visible && info->exists, "not a visible window");
                  // Windows delivers a window's messages to the thread that created it, so the
                  // window has to be made on the thread that runs the loop.
                  checks.expect(info->thread_id != winplat::window_thread_id(), "made on the caller's thread");
                  checks.expect(info->thread_running, "its thread runs no loop");

                  // A null name asks for the module of the running executable, the instance
                  // expected in both the class record and the window creation.
                  const HMODULE executable = GetModuleHandleA(nullptr);
                  const winplat::Map registration = last_fields("RegisterClassExW");
                  checks.expect(registration.size() == 2, "RegisterClassExW not logged with its record");
                  // The entries are read by position below, so a log entry of another shape must
                  // end the test here instead of being indexed out of range.
                  if (registration.size() != 2) return;
                  // The first entry is itself a map holding the members of the class structure, so
                  // it is unpacked before its fields are compared.
                  expect_fields(checks, "class record", std::get<winplat::Map>(registration[0].second.v),
                                {{"cbSize", static_cast<long long>(sizeof(WNDCLASSEXW))},
                                 {"style", 0},
                                 {"lpfnWndProc", handle(reinterpret_cast<const void *>(&owner_window_proc))},
                                 {"cbClsExtra", 0},
                                 {"cbWndExtra", 0},
                                 {"hInstance", handle(executable)},
                                 {"hIcon", handle(nullptr)},
                                 {"hCursor", handle(nullptr)},
                                 {"hbrBackground", handle(nullptr)},
                                 {"lpszMenuName", winplat::Value()},
                                 {"lpszClassName", "WebAuthnPybindWindow"},
                                 {"hIconSm", handle(nullptr)}});
                  // The style is widened from unsigned, giving 2415919104; through a signed 32-bit
                  // int it would be -1879048192 and would not match.
                  expect_fields(checks, "CreateWindowExW", last_fields("CreateWindowExW"),
                                {{"dwExStyle", 0x00040000},
                                 {"lpClassName", "WebAuthnPybindWindow"},
                                 {"lpWindowName", "WebAuthn Helper"},
                                 {"dwStyle", static_cast<long long>(0x90000000u)},
                                 {"X", 0},
                                 {"Y", 0},
                                 {"nWidth", 0},
                                 {"nHeight", 0},
                                 {"hWndParent", handle(nullptr)},
                                 {"hMenu", handle(nullptr)},
                                 {"hInstance", handle(executable)},
                                 {"lpParam", handle(nullptr)},
                                 {"result", handle(window)}});
              }),
              "");
}

// The ready flag and handle outlive the window: later calls return a handle whose window is gone,
// and no replacement is made.
TEST(OwnerWindow, ClosedFromOutsideItsThreadEndsAndNothingRestarts) {
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  const HWND window = get_owner_window();
                  checks.expect(eventually(window_loop_running), "window thread never reached its loop");
                  checks.expect(winplat::close_window(window, true) == winplat::CloseOutcome::loop_ended,
                                "the window thread's loop did not end");
                  checks.expect(get_owner_window() == window, "the old handle is no longer returned");
                  settle();
                  const auto info = winplat::owner_window();
                  checks.expect(info && !info->exists && !info->thread_running, "window or its loop lives on");
                  checks.expect(winplat::message_loops_started() == 1, "a new window thread started");
                  checks.expect(call_count("CreateWindowExW") == 1, "a new window was created");
                  checks.expect(call_count("DestroyWindow") == 0, "the module destroyed the window itself");
                  // WM_QUIT makes GetMessageA return 0, which ends the loop. Had PostQuitMessage
                  // never been called, the fields would be empty and this would fail as well.
                  expect_fields(checks, "PostQuitMessage", last_fields("PostQuitMessage"), {{"nExitCode", 0}});
              }),
              "");
}

// GetMessageA gives -1 when it fails: the loop ends there, as on WM_QUIT,
// instead of asking again.
TEST(OwnerWindow, AFailedGetMessageEndsTheLoopAfterOneCall) {
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  // Queued before the first call, because the window thread may reach GetMessageA
                  // as soon as it starts. The fault is used once, so a second call would not fail
                  // the same way and would show in the count below.
                  winplat::fail_next("GetMessageA", E_FAIL);
                  const HWND window = get_owner_window();
                  checks.expect(window != nullptr, "no window");
                  // Waits for the loop to be over rather than started, since here it ends at its
                  // first GetMessageA.
                  checks.expect(eventually([] {
                                    const auto info = winplat::owner_window();
                                    return info && !info->thread_running;
                                }),
                                "the message loop went on after -1");
                  settle();
                  checks.expect(call_count("GetMessageA") == 1, "GetMessageA called again after -1");
                  checks.expect(call_count("DispatchMessageA") == 0, "a message dispatched after -1");
                  checks.expect(get_owner_window() == window, "the published handle changed");
                  checks.expect(winplat::message_loops_started() == 1, "a new window thread started");
              }),
              "");
}

// Registration failure is not detected: window creation then fails for lack
// of a class, with the same outcome.
class OwnerWindowCreationFault : public testing::TestWithParam<const char *> {};

// Runs once for each function named in the suite below; both must lead to the same published null.
TEST_P(OwnerWindowCreationFault, PublishesNullWithoutRaising) {
    const std::string function = GetParam();
    EXPECT_EQ(run_in_child([&](ChildChecks &checks) {
                  winplat::fail_next(function, E_FAIL);
                  checks.expect(get_owner_window() == nullptr, "first call did not return null");
                  // The flag is what tells "published as null" from "not published yet". If later
                  // calls looked at the handle alone, they would take null for a missing window
                  // and start another thread.
                  checks.expect(owner_window_ready.load(), "null handle not published");
                  checks.expect(call_count("CreateWindowExW") == 1, "window creation not attempted once");
                  // The thread enters its loop even without a window, so the count of loops still
                  // reaches 1.
                  checks.expect(eventually(window_loop_running), "window thread did not wait for messages");
                  checks.expect(get_owner_window() == nullptr, "later call did not return null");
                  settle();
                  checks.expect(winplat::message_loops_started() == 1, "a second window thread started");
                  checks.expect(call_count("CreateWindowExW") == 1, "window creation retried");
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Faults, OwnerWindowCreationFault, testing::Values("CreateWindowExW", "RegisterClassExW"));

// Address space in use now, from /proc/self/statm (first field, in pages).
rlim_t address_space_in_use() {
    // With pages of 4096 bytes, a first field of 50000 gives 204800000 bytes. If the file cannot
    // be read, pages stays 0.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Starting a std::thread needs address space for its stack; when that cannot be had, the
// constructor throws std::system_error, which get_owner_window must let through to its caller.
TEST(OwnerWindow, FailedThreadStartPublishesNothingAndTheNextCallStartsOver) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than this test leaves";
#endif
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  rlimit original{};
                  getrlimit(RLIMIT_AS, &original);
                  // Room for small allocations, none for a thread stack.
                  rlimit tight = original;
                  // Leaves 1 MiB above present use. Only the soft limit is lowered; the hard limit
                  // keeps its value, so the process may raise the soft one again.
                  tight.rlim_cur = address_space_in_use() + (1u << 20);
                  checks.expect(setrlimit(RLIMIT_AS, &tight) == 0, "setrlimit failed");
                  bool raised = false;
                  try {
                      get_owner_window();
                  } catch (const std::system_error &e) {
                      // A system_error with another code leaves raised false and fails the check
                      // below.
                      raised = e.code() == std::errc::resource_unavailable_try_again;
                  }
                  // Restored before the checks, which may allocate for their messages, and before
                  // the second call, which needs room for a real stack.
                  setrlimit(RLIMIT_AS, &original);
                  checks.expect(raised, "no system_error with resource_unavailable_try_again");
                  // This and the next two checks cover the state shared between calls: flag down,
                  // handle null, thread object empty, just as before the first call. That is what
                  // lets the next call start over.
                  checks.expect(!owner_window_ready.load(), "ready flag set");
                  checks.expect(owner_window_handle.load() == nullptr, "handle published");
                  checks.expect(!owner_window_thread.joinable(), "thread object holds a thread");
                  checks.expect(call_count("CreateWindowExW") == 0, "a window was created");

                  checks.expect(get_owner_window() != nullptr, "the next call did not start over");
                  checks.expect(eventually(window_loop_running), "window thread never reached its loop");
              }),
              "");
}

// The child's exit runs the thread object's destructor while the window
// thread is still in its loop; it must find nothing to do.
TEST(OwnerWindow, ProcessExitsNormallyWhileTheWindowThreadRuns) {
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  get_owner_window();
                  checks.expect(eventually(window_loop_running), "window thread never reached its loop");
              }),
              "");
}

}  // namespace
