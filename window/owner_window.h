// The process-wide window that owns the platform's WebAuthn dialogs. It is
// created on first request by a thread of its own, which then runs the
// window's message loop until the process ends (or the window is destroyed
// from outside).
#pragma once

#include <atomic>
#include <thread>

#include "module/platform.h"

// The owner window's handle, starting its thread on the first call and waiting
// until that thread has published its window. Once published, every call
// returns the same handle, null included (window creation failed). Throws
// std::system_error when the thread cannot be started or detached.
//
// Not guarded against two first calls at once: callers hold the interpreter
// lock throughout, which serialises them.
HWND get_owner_window();

// The window thread's body: registers the class, creates the window, publishes
// the handle, then runs the message loop.
void owner_window_thread_main();

// Ends the message loop when the window is destroyed; everything else goes to
// the default window procedure.
LRESULT CALLBACK owner_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Written once by the window thread, handle before flag; never reset.
extern std::atomic<HWND> owner_window_handle;
extern std::atomic<bool> owner_window_ready;
// Holds the window thread only between its start and detaching it.
extern std::thread owner_window_thread;
