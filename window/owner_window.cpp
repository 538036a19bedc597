#include "window/owner_window.h"

#include <new>
#include <system_error>
#include <utility>

std::atomic<HWND> owner_window_handle{nullptr};
std::atomic<bool> owner_window_ready{false};
std::thread owner_window_thread;

namespace {

const WCHAR *const window_class_name = PLATFORM_TEXT("WebAuthnPybindWindow");
const WCHAR *const window_title = PLATFORM_TEXT("WebAuthn Helper");
constexpr DWORD wait_step_ms = 10;

// Where a window thread goes whose detaching failed. A std::thread that is
// destroyed or assigned to while it still holds a thread calls std::terminate,
// so the thread must not stay in owner_window_thread (destroyed at unload,
// assigned to by a later start). This storage is never destroyed, and placing
// a thread in it cannot fail. It is used at most once: the caller then waits
// for the thread to publish, so no later call starts another.
alignas(std::thread) unsigned char failed_detach_storage[sizeof(std::thread)];

void wait_until_published() {
    while (!owner_window_ready.load()) Sleep(wait_step_ms);
}

}  // namespace

HWND get_owner_window() {
    if (owner_window_ready.load()) return owner_window_handle.load();
    // A failed start throws here, before anything is published or held.
    std::thread started(owner_window_thread_main);
    owner_window_thread = std::move(started);
    try {
        owner_window_thread.detach();
    } catch (const std::system_error &) {
        // The thread runs on and keeps its window: later calls get its handle.
        new (failed_detach_storage) std::thread(std::move(owner_window_thread));
        wait_until_published();
        throw;
    }
    wait_until_published();
    return owner_window_handle.load();
}

void owner_window_thread_main() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = static_cast<UINT>(sizeof(WNDCLASSEXW));
    window_class.lpfnWndProc = owner_window_proc;
    // The executable's handle, not this module's.
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = window_class_name;
    // A failed registration shows as failed window creation below.
    RegisterClassExW(&window_class);

    HWND window = CreateWindowExW(WS_EX_APPWINDOW, window_class_name, window_title, WS_POPUP | WS_VISIBLE, 0, 0,
                                  0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    // Published even when null, so the waiting caller always gets an answer.
    owner_window_handle.store(window);
    owner_window_ready.store(true);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

LRESULT CALLBACK owner_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
