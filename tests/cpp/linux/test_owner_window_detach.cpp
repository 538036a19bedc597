// Detaching the window thread can fail only in theory, so this executable
// replaces pthread_detach (the standard thread library calls it through the
// dynamic linker, which finds this definition first) to make it fail once.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "tests/cpp/linux/forked_child.h"
#include "window/owner_window.h"
#include "winplat/control.h"
#include "winplat/window_control.h"

namespace {

std::atomic<bool> fail_next_detach{false};

}  // namespace

extern "C" int pthread_detach(pthread_t thread) {
    if (fail_next_detach.exchange(false)) return EINVAL;
    using Detach = int (*)(pthread_t);
    static const auto real = reinterpret_cast<Detach>(dlsym(RTLD_NEXT, "pthread_detach"));
    return real(thread);
}

namespace {

int windows_created() {
    int n = 0;
    for (const auto &call : winplat::calls()) n += call.function == "CreateWindowExW";
    return n;
}

TEST(OwnerWindowDetach, FailureIsReportedAndTheStartedThreadServesLaterCalls) {
    EXPECT_EQ(run_in_child([](ChildChecks &checks) {
                  fail_next_detach = true;
                  bool raised = false;
                  try {
                      get_owner_window();
                  } catch (const std::system_error &e) {
                      raised = e.code() == std::errc::invalid_argument;
                  }
                  checks.expect(raised, "no system_error with invalid_argument");
                  checks.expect(!fail_next_detach, "the replacement pthread_detach was not called");
                  // A thread object destroyed or assigned to while holding a
                  // thread would end the process with std::terminate.
                  checks.expect(!owner_window_thread.joinable(), "thread object still holds the thread");

                  const HWND window = get_owner_window();
                  checks.expect(window != nullptr, "later call got no window");
                  checks.expect(eventually([] { return winplat::message_loops_started() == 1; }),
                                "window thread never reached its loop");
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  checks.expect(winplat::message_loops_started() == 1, "a second window thread started");
                  checks.expect(windows_created() == 1, "a second window was created");
                  // The child's normal exit then shows nothing terminates the process.
              }),
              "");
}

}  // namespace
