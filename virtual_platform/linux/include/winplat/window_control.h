// Controls of the virtual window system (user32): what tests can see of the
// windows and message loops, and how they close a window from outside.
//
// Reset leaves windows, message queues and the count of started message loops
// alone: they describe threads that run (or ran) in this process, and a
// window the module still hands out must stay visible here. Reset only drops
// window classes that no live window uses, so a class can be registered again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winplat/control.h"

namespace winplat {

struct WindowInfo {
    HWND handle;
    std::string class_name;  // UTF-8
    std::string title;       // UTF-8
    DWORD style;
    DWORD ex_style;
    int x;
    int y;
    int width;
    int height;
    bool visible;
    DWORD thread_id;      // the thread that created the window
    bool thread_running;  // that thread's message loop has started and not ended
    bool exists;          // false once destroyed
};

// Every window created since the process started, oldest first, destroyed ones
// included.
WINPLAT_CONTROL std::vector<WindowInfo> windows();

// The latest window of the module's owner-window class, if any was created.
WINPLAT_CONTROL std::optional<WindowInfo> owner_window();

enum class CloseOutcome {
    no_such_window,  // the handle names no live window
    posted,          // WM_CLOSE posted, not waited for
    loop_ended,      // the owning thread's message loop has ended
    timed_out,       // the loop still ran when the wait gave up
};

// Closes a window as the desktop does (its taskbar button): posts WM_CLOSE to
// it. With `wait`, waits up to five seconds for its thread's loop to end.
WINPLAT_CONTROL CloseOutcome close_window(HWND window, bool wait);

// How many threads have entered GetMessageA since the process started.
WINPLAT_CONTROL int message_loops_started();

// This thread's id as the window system records it (WindowInfo::thread_id).
WINPLAT_CONTROL DWORD window_thread_id();

}  // namespace winplat
