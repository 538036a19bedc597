// Python controls of the window system.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "control/bindings.h"
#include "winplat/window_control.h"

namespace py = pybind11;

namespace control {

namespace {

// Raised with the interpreter lock released; becomes TimeoutError once it is
// held again.
struct LoopStillRunning : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Shared by windows() and owner_window(), so both return the same keys. It creates Python objects,
// so the caller must hold the interpreter lock.
py::dict window_dict(const winplat::WindowInfo &w) {
    py::dict out;
    // The handle leaves as a plain integer, which close_window() casts back to an HWND.
    out["handle"] = py::int_(reinterpret_cast<std::uintptr_t>(w.handle));
    out["class_name"] = w.class_name;
    out["title"] = w.title;
    out["style"] = w.style;
    out["ex_style"] = w.ex_style;
    out["x"] = w.x;
    out["y"] = w.y;
    out["width"] = w.width;
    out["height"] = w.height;
    out["visible"] = w.visible;
    out["thread_id"] = w.thread_id;
    out["thread_running"] = w.thread_running;
    out["exists"] = w.exists;
    return out;
}

// Runs without the interpreter lock, so it must not create or touch Python objects. Both failures
// are thrown as C++ exceptions, which pybind11 turns into Python ones after the call guard has
// taken the lock back.
void close_window(std::uintptr_t handle, bool wait) {
    switch (winplat::close_window(reinterpret_cast<HWND>(handle), wait)) {
    case winplat::CloseOutcome::no_such_window:
        throw py::value_error("no live window has handle " + std::to_string(handle));
    case winplat::CloseOutcome::timed_out:
        throw LoopStillRunning("the window's message loop did not end within 5 seconds");
    // Both outcomes count as success and return None to Python, so the caller can't tell them
    // apart.
    case winplat::CloseOutcome::posted:
    case winplat::CloseOutcome::loop_ended:
        break;
    }
}

}  // namespace

void bind_window_system(py::module_ &m) {
    // Only LoopStillRunning is caught here. Any other exception leaves the lambda again, which is
    // how pybind11 passes it on to the next translator. The null test is needed because rethrowing
    // an empty exception_ptr is undefined.
    py::register_local_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const LoopStillRunning &e) {
            py::set_error(PyExc_TimeoutError, e.what());
        }
    });
    m.def(
        "windows",
        [] {
            py::list out;
            for (const auto &w : winplat::windows()) out.append(window_dict(w));
            return out;
        },
        "Every window created in this process, oldest first, as dicts with the keys handle, class_name, "
        "title, style, ex_style, x, y, width, height, visible, thread_id, thread_running (the creating "
        "thread's message loop is running) and exists (False once destroyed).");
    m.def(
        "owner_window",
        []() -> py::object {
            // An empty result has to be tested before it is dereferenced. The lambda declares
            // py::object as its return type because its two returns, None and a dict, differ in
            // type.
            auto window = winplat::owner_window();
            if (!window) return py::none();
            return window_dict(*window);
        },
        "The latest window of class 'WebAuthnPybindWindow' (the module's owner window), with the keys of "
        "windows(), or None if none was created.");
    // The guard releases the interpreter lock for the whole call, after the arguments have been
    // converted. Without it, a wait of up to 5 seconds would stop every other Python thread,
    // including one that needs the lock to finish its message loop.
    m.def("close_window", &close_window, py::arg("handle"), py::arg("wait") = true,
          py::call_guard<py::gil_scoped_release>(),
          "Close a window from outside, as its taskbar button does: post WM_CLOSE to it. With wait, return "
          "once its thread's message loop has ended, raising TimeoutError after 5 seconds. Raises ValueError "
          "when the handle names no live window.");
    m.def("message_loops_started", &winplat::message_loops_started,
          "How many threads have entered a message loop (GetMessageA) in this process.");
}

}  // namespace control
