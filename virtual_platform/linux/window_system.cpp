// The window system (user32): window classes, windows owned by the thread
// that created them, and a posted-message queue per thread that GetMessageA
// waits on. Window procedures always run without the component lock held, so
// they may call back into the window system.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>

#include "unicode.h"
#include "winplat/control.h"
#include "winplat/user32.h"
#include "winplat/window_control.h"

namespace {

constexpr char owner_window_class[] = "WebAuthnPybindWindow";
constexpr std::uintptr_t first_handle = 0x00020010;
constexpr std::uintptr_t handle_step = 0x10;
constexpr ATOM first_atom = 0xC000;
constexpr auto close_wait_limit = std::chrono::seconds(5);

// One thread's messages and loop state, guarded by WindowSystem::lock. The thread, the queues map
// and the thread's windows share ownership, so a window can still reach its queue after the thread
// has ended.
struct Queue {
    DWORD thread_id = 0;
    std::deque<MSG> posted;
    // A quit request is a flag beside the messages, not an entry in posted, so GetMessageA can
    // hold it back until no wanted message is left.
    bool quit_pending = false;
    int quit_code = 0;
    // Set by the thread's first GetMessageA and not cleared again, which is why a thread adds to
    // loops_started once at most.
    bool loop_entered = false;
    // Set when GetMessageA returns 0 or -1 and cleared by the thread's next call, so a second loop
    // on the same thread counts as running again.
    bool loop_ended = false;
    bool thread_exited = false;
    std::condition_variable wake;

    bool loop_running() const { return loop_entered && !loop_ended && !thread_exited; }
};

struct Window {
    std::string class_name;
    std::string title;
    DWORD style = 0;
    DWORD ex_style = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    WNDPROC procedure = nullptr;
    // The creating thread's queue. Its thread_id also decides who may destroy the window or
    // dispatch to it.
    std::shared_ptr<Queue> queue;
    bool exists = true;
    // True while WM_DESTROY is being handled. The window is still live then, and this flag stops a
    // nested destroy from sending WM_DESTROY again.
    bool destroying = false;
};

struct WindowSystem {
    std::mutex lock;
    std::map<std::string, WNDPROC> classes;
    ATOM next_atom = first_atom;
    // Entries are marked destroyed but not removed: erasing one would shift the later indexes and
    // make existing handles name other windows.
    std::vector<Window> windows;  // index i has handle first_handle + i * handle_step
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    int loops_started = 0;
    // Signalled when a loop or a thread ends. Waiters for different queues share it, so each must
    // check its own queue after waking.
    std::condition_variable loop_changed;
};

WindowSystem &system_state() {
    static WindowSystem *instance = new WindowSystem();  // never destroyed: threads outlive exit
    return *instance;
}

// Starts at 1, so the 0 a new Queue holds is not the id of any early thread. Atomic because
// threads draw their ids without the lock.
std::atomic<DWORD> next_thread_id{1};

// Marks the thread's queue when the thread ends, so a control waiting for its
// loop does not wait for a thread that is gone.
struct ThisThread {
    DWORD id = next_thread_id.fetch_add(1);
    std::shared_ptr<Queue> queue;

    ~ThisThread() {
        // A thread that made no queue has nobody waiting on it and can leave without the lock.
        if (!queue) return;
        WindowSystem &s = system_state();
        std::lock_guard<std::mutex> guard(s.lock);
        // The queue object may live on through its windows; from here on post() refuses to add to
        // it.
        queue->thread_exited = true;
        s.loop_changed.notify_all();
    }
};

thread_local ThisThread this_thread;

// The calling thread's queue, made on first use. Needs the lock.
Queue &own_queue(WindowSystem &s) {
    if (!this_thread.queue) {
        this_thread.queue = std::make_shared<Queue>();
        this_thread.queue->thread_id = this_thread.id;
        s.queues[this_thread.id] = this_thread.queue;
    }
    return *this_thread.queue;
}

HWND handle_of(std::size_t index) {
    return reinterpret_cast<HWND>(first_handle + index * handle_step);
}

// The live or destroyed window a handle names, or null. Needs the lock.
Window *find_window(WindowSystem &s, HWND handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // The range test must come first, as the unsigned subtraction would wrap for smaller values,
    // null included. For example 0x00020030 lies 0x20 above the first handle and gives index 2,
    // while 0x00020038 leaves a remainder of 8 and names nothing.
    if (value < first_handle || (value - first_handle) % handle_step != 0) return nullptr;
    const std::size_t index = (value - first_handle) / handle_step;
    // The pointer leads into the vector, so it holds only until the lock is released or a window
    // is added.
    return index < s.windows.size() ? &s.windows[index] : nullptr;
}

Window *find_live_window(WindowSystem &s, HWND handle) {
    Window *window = find_window(s, handle);
    return window != nullptr && window->exists ? window : nullptr;
}

std::string utf8_of(const WCHAR *text) {
    if (text == nullptr) return {};
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return winplat::unicode::utf16_to_utf8(text, n);
}

// Needs the lock. Fails once the receiving thread has ended, since nothing would take the message
// out again.
bool post(Queue &queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (queue.thread_exited) return false;
    MSG posted{};
    posted.hwnd = window;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    // Milliseconds of the steady clock, cut to 32 bits, so the value wraps after about 49.7 days
    // and is no wall-clock time.
    posted.time = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    queue.posted.push_back(posted);
    queue.wake.notify_all();
    return true;
}

// Destroys a window of the calling thread: its procedure sees WM_DESTROY, then
// the handle stops naming a live window and its pending messages are dropped.
bool destroy_window(HWND handle) {
    // Works in three steps: check and mark under the lock, call the procedure without it, then
    // lock again to finish. Holding the non-recursive lock throughout would deadlock as soon as
    // the procedure called, say, PostQuitMessage.
    WindowSystem &s = system_state();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Window *window = find_live_window(s, handle);
        if (window == nullptr || window->destroying) return false;
        // Only the thread that created a window may destroy it.
        if (window->queue->thread_id != this_thread.id) return false;
        // Set before the lock is released, so a DestroyWindow made from inside the WM_DESTROY
        // handler returns false instead of recursing.
        window->destroying = true;
        procedure = window->procedure;
    }
    procedure(handle, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(s.lock);
    // Looked up afresh because the procedure may have created windows, and growing the vector
    // invalidates the earlier pointer. The result cannot be null, as entries are not removed.
    Window *window = find_window(s, handle);
    window->destroying = false;
    window->exists = false;
    // This also drops messages posted to the window during WM_DESTROY. A quit request made there
    // survives, because it is kept in quit_pending and not in this list.
    auto &posted = window->queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG &m) { return m.hwnd == handle; }),
                 posted.end());
    return true;
}

winplat::Value message_value(const MSG *message) {
    if (message == nullptr) return winplat::Value();
    return winplat::Map{{"hwnd", winplat::handle_value(message->hwnd)},
                        {"message", message->message},
                        {"wParam", static_cast<long long>(message->wParam)},
                        {"lParam", static_cast<long long>(message->lParam)}};
}

winplat::Value class_value(const WNDCLASSEXW *record) {
    if (record == nullptr) return winplat::Value();
    winplat::Map fields{{"cbSize", record->cbSize}};
    // With another size the remaining fields may not be laid out as declared here, so they are not
    // read. RegisterClassExW refuses such a record too.
    if (record->cbSize != sizeof(WNDCLASSEXW)) return fields;
    fields.insert(fields.end(),
                  {{"style", record->style},
                   {"lpfnWndProc", winplat::handle_value(reinterpret_cast<const void *>(record->lpfnWndProc))},
                   {"cbClsExtra", record->cbClsExtra},
                   {"cbWndExtra", record->cbWndExtra},
                   {"hInstance", winplat::handle_value(record->hInstance)},
                   {"hIcon", winplat::handle_value(record->hIcon)},
                   {"hCursor", winplat::handle_value(record->hCursor)},
                   {"hbrBackground", winplat::handle_value(record->hbrBackground)},
                   {"lpszMenuName", winplat::text_value(record->lpszMenuName)},
                   {"lpszClassName", winplat::text_value(record->lpszClassName)},
                   {"hIconSm", winplat::handle_value(record->hIconSm)}});
    return fields;
}

// Class registrations are settings and may go; windows, queues and loop counts
// are facts about running threads and stay (see window_control.h).
void reset_window_system() {
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.classes.begin(); it != s.classes.end();) {
        const bool in_use = std::any_of(s.windows.begin(), s.windows.end(), [&](const Window &w) {
            return w.exists && w.class_name == it->first;
        });
        // A class stays while a live window has its name; destroyed windows do not hold it. The
        // atom counter is not rewound, so a class registered again gets a new atom.
        it = in_use ? std::next(it) : s.classes.erase(it);
    }
}

void count_windows(winplat::Map &counts) {
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counts live windows only, unlike windows(), which also lists destroyed ones.
    const auto live = std::count_if(s.windows.begin(), s.windows.end(), [](const Window &w) { return w.exists; });
    counts.emplace_back("windows", static_cast<long long>(live));
}

// The initialiser runs for its two registrations; the bool merely gives it a variable to
// initialise.
const bool registered = [] {
    winplat::register_reset(&reset_window_system);
    winplat::register_census(&count_windows);
    return true;
}();

}  // namespace

WINPLAT_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *lpwcx) {
    winplat::Map fields{{"lpwcx", class_value(lpwcx)}};
    // Moves the fields into the record, so it may run once per call; each return path goes through
    // it exactly once.
    auto log = [&](ATOM result) {
        fields.emplace_back("result", result);
        winplat::record_call("RegisterClassExW", std::move(fields));
        return result;
    };
    if (winplat::take_fault("RegisterClassExW")) return log(0);
    // The order matters: the null test guards the size test, and the size test guards the fields
    // read after it.
    if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
        lpwcx->lpszClassName == nullptr || lpwcx->lpszClassName[0] == 0) {
        return log(0);
    }
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string name = utf8_of(lpwcx->lpszClassName);
    if (s.classes.count(name) != 0) return log(0);  // already registered
    s.classes[name] = lpwcx->lpfnWndProc;
    // The first class gets 0xC000 and the next 0xC001. A refused registration uses up no atom.
    return log(s.next_atom++);
}

WINPLAT_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                        DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                        HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                        LPVOID lpParam) {
    winplat::Map fields{{"dwExStyle", dwExStyle},
                        {"lpClassName", winplat::text_value(lpClassName)},
                        {"lpWindowName", winplat::text_value(lpWindowName)},
                        {"dwStyle", dwStyle},
                        {"X", X},
                        {"Y", Y},
                        {"nWidth", nWidth},
                        {"nHeight", nHeight},
                        {"hWndParent", winplat::handle_value(hWndParent)},
                        {"hMenu", winplat::handle_value(hMenu)},
                        {"hInstance", winplat::handle_value(hInstance)},
                        {"lpParam", winplat::handle_value(lpParam)}};
    auto log = [&](HWND result) {
        fields.emplace_back("result", winplat::handle_value(result));
        winplat::record_call("CreateWindowExW", std::move(fields));
        return result;
    };
    if (winplat::take_fault("CreateWindowExW")) return log(nullptr);
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string class_name = utf8_of(lpClassName);
    auto found = s.classes.find(class_name);
    if (lpClassName == nullptr || found == s.classes.end()) return log(nullptr);
    // The parent is checked for being live but not stored, so destroying it later leaves this
    // window alone.
    if (hWndParent != nullptr && find_live_window(s, hWndParent) == nullptr) return log(nullptr);
    Window window;
    window.class_name = class_name;
    window.title = utf8_of(lpWindowName);
    window.style = dwStyle;
    window.ex_style = dwExStyle;
    window.x = X;
    window.y = Y;
    window.width = nWidth;
    window.height = nHeight;
    // Copied from the class, so dispatching needs no class lookup. The procedure is not called
    // during creation; it first runs for a dispatched message or for WM_DESTROY.
    window.procedure = found->second;
    // Called for its side effect: it fills this_thread.queue, which is still null if the thread
    // has not used the window system before. Without it the window would hold a null queue that
    // post() and the thread checks dereference.
    own_queue(s);
    window.queue = this_thread.queue;
    s.windows.push_back(std::move(window));
    // The new window is the last entry, so its index is size - 1; the very first one gets
    // 0x00020010.
    return log(handle_of(s.windows.size() - 1));
}

WINPLAT_API BOOL WINAPI DestroyWindow(HWND hWnd) {
    winplat::record_call("DestroyWindow", {{"hWnd", winplat::handle_value(hWnd)}});
    if (winplat::take_fault("DestroyWindow")) return FALSE;
    return destroy_window(hWnd) ? TRUE : FALSE;
}

WINPLAT_API LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    winplat::record_call("DefWindowProcW", {{"hWnd", winplat::handle_value(hWnd)},
                                            {"Msg", Msg},
                                            {"wParam", static_cast<long long>(wParam)},
                                            {"lParam", static_cast<long long>(lParam)}});
    // A close request destroys the window; the window system does it itself,
    // so it is not logged as a DestroyWindow call of the caller's.
    if (Msg == WM_CLOSE) destroy_window(hWnd);
    return 0;
}

WINPLAT_API BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    winplat::record_call("GetMessageA", {{"hWnd", winplat::handle_value(hWnd)},
                                         {"wMsgFilterMin", wMsgFilterMin},
                                         {"wMsgFilterMax", wMsgFilterMax}});
    WindowSystem &s = system_state();
    std::unique_lock<std::mutex> guard(s.lock);
    Queue &queue = own_queue(s);
    if (!queue.loop_entered) {
        queue.loop_entered = true;
        ++s.loops_started;
    }
    queue.loop_ended = false;
    // Each return of 0 or -1 goes through here, so that a close_window call waiting for this loop
    // wakes up. Returning a message does not end the loop.
    auto end_loop = [&](BOOL result) {
        queue.loop_ended = true;
        s.loop_changed.notify_all();
        return result;
    };
    if (winplat::take_fault("GetMessageA") || lpMsg == nullptr) return end_loop(-1);
    if (hWnd != nullptr) {
        Window *window = find_live_window(s, hWnd);
        // A thread can filter only on its own windows, as messages for others are in other queues.
        if (window == nullptr || window->queue.get() != &queue) return end_loop(-1);
    }
    // A filter of 0 and 0 lets every message through; 0x10 and 0x12 accept 0x10, 0x11 and 0x12.
    // Thread messages have a null window and so pass only when hWnd is null.
    auto wanted = [&](const MSG &m) {
        const bool in_range = (wMsgFilterMin == 0 && wMsgFilterMax == 0) ||
                              (m.message >= wMsgFilterMin && m.message <= wMsgFilterMax);
        return in_range && (hWnd == nullptr || m.hwnd == hWnd);
    };
    for (;;) {
        // Takes the oldest wanted message; the ones it skips keep their place for a later call.
        auto it = std::find_if(queue.posted.begin(), queue.posted.end(), wanted);
        if (it != queue.posted.end()) {
            *lpMsg = *it;
            queue.posted.erase(it);
            return TRUE;
        }
        // As on Windows, the quit request comes after every posted message.
        if (queue.quit_pending) {
            // Reached when no wanted message is left, so messages outside the filter do not delay
            // it, and WM_QUIT itself is not filtered. Clearing the flag delivers each request
            // once; a further call waits for new messages.
            queue.quit_pending = false;
            *lpMsg = MSG{};
            lpMsg->message = WM_QUIT;
            lpMsg->wParam = static_cast<WPARAM>(queue.quit_code);
            return end_loop(0);
        }
        // Releases the lock while sleeping, so other threads can post. The loop then searches
        // again, since a wake-up may be spurious or bring a message the filter rejects.
        queue.wake.wait(guard);
    }
}

WINPLAT_API BOOL WINAPI TranslateMessage(const MSG *lpMsg) {
    winplat::record_call("TranslateMessage", {{"lpMsg", message_value(lpMsg)}});
    return FALSE;  // no keyboard input, so nothing to translate
}

WINPLAT_API LRESULT WINAPI DispatchMessageA(const MSG *lpMsg) {
    winplat::record_call("DispatchMessageA", {{"lpMsg", message_value(lpMsg)}});
    if (lpMsg == nullptr) return 0;
    WindowSystem &s = system_state();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Window *window = find_live_window(s, lpMsg->hwnd);
        // Covers thread messages, whose null handle names no window, windows destroyed since the
        // message was fetched, and windows of other threads.
        if (window == nullptr || window->queue->thread_id != this_thread.id) return 0;
        procedure = window->procedure;
    }
    // Runs after the lock is released. With the default handling WM_CLOSE goes from here through
    // DefWindowProcW to destroy_window, which calls the same procedure again with WM_DESTROY.
    return procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

WINPLAT_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    winplat::record_call("PostMessageW", {{"hWnd", winplat::handle_value(hWnd)},
                                          {"Msg", Msg},
                                          {"wParam", static_cast<long long>(wParam)},
                                          {"lParam", static_cast<long long>(lParam)}});
    if (winplat::take_fault("PostMessageW")) return FALSE;
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null window posts a thread message to the caller's own queue.
    if (hWnd == nullptr) return post(own_queue(s), nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
    Window *window = find_live_window(s, hWnd);
    if (window == nullptr) return FALSE;
    // Goes to the queue of the thread that created the window, whichever thread calls. A window
    // stays live when its thread ends, and posting to it then returns FALSE.
    return post(*window->queue, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

WINPLAT_API void WINAPI PostQuitMessage(int nExitCode) {
    winplat::record_call("PostQuitMessage", {{"nExitCode", nExitCode}});
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    Queue &queue = own_queue(s);
    // A second call before the first is delivered overwrites the code: exit codes 1 and then 2
    // yield a single WM_QUIT with wParam 2.
    queue.quit_pending = true;
    queue.quit_code = nExitCode;
    queue.wake.notify_all();
}

namespace winplat {

namespace {

// Needs the lock. The strings are copied, so the result stays valid after it is released; it is a
// snapshot and does not follow later changes.
WindowInfo info_of(WindowSystem &s, std::size_t index) {
    const Window &w = s.windows[index];
    return WindowInfo{handle_of(index), w.class_name, w.title, w.style, w.ex_style, w.x, w.y, w.width,
                      w.height, (w.style & WS_VISIBLE) != 0, w.queue->thread_id, w.queue->loop_running(),
                      w.exists};
}

}  // namespace

std::vector<WindowInfo> windows() {
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<WindowInfo> out;
    for (std::size_t i = 0; i < s.windows.size(); ++i) out.push_back(info_of(s, i));
    return out;
}

std::optional<WindowInfo> owner_window() {
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Walks from newest to oldest. The test comes before the decrement, so three windows give
    // indexes 2, 1, 0 and an empty list gives none. A destroyed window can be the answer, with
    // exists false.
    for (std::size_t i = s.windows.size(); i-- > 0;) {
        if (s.windows[i].class_name == owner_window_class) return info_of(s, i);
    }
    return std::nullopt;
}

// The close succeeds as loop_ended only if the window's procedure leads its thread to quit,
// usually by letting WM_CLOSE destroy the window and calling PostQuitMessage on WM_DESTROY.
CloseOutcome close_window(HWND window, bool wait) {
    WindowSystem &s = system_state();
    std::unique_lock<std::mutex> guard(s.lock);
    // Used only before the wait: waiting releases the lock, and a window created meanwhile could
    // move the vector. The wait therefore relies on its own shared pointer to the queue.
    Window *target = find_live_window(s, window);
    if (target == nullptr) return CloseOutcome::no_such_window;
    // Posted by the desktop, not by a caller of the platform: not logged.
    std::shared_ptr<Queue> queue = target->queue;
    // The result can be ignored: it is false only for a thread that has exited, and then the wait
    // below ends at once.
    post(*queue, window, WM_CLOSE, 0, 0);
    if (!wait) return CloseOutcome::posted;
    // The thread may not have reached its loop yet; the message waits for it.
    const bool ended = s.loop_changed.wait_for(guard, close_wait_limit,
                                               [&] { return queue->loop_ended || queue->thread_exited; });
    // The condition is tested before sleeping and once more at the time limit, so a loop that had
    // already ended returns immediately.
    return ended ? CloseOutcome::loop_ended : CloseOutcome::timed_out;
}

// Counts threads, not loops: a thread that runs a second loop is not counted again.
int message_loops_started() {
    WindowSystem &s = system_state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.loops_started;
}

// Needs no lock, as the id belongs to the calling thread and does not change; asking for it makes
// no queue.
DWORD window_thread_id() { return this_thread.id; }

}  // namespace winplat
