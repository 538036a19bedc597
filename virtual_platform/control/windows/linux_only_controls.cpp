// On Windows the window system, Bluetooth and WinHTTP are the system's own:
// nothing of ours stands in for them, so their controls say so when called
// instead of being silently absent.
#include <string>

#include "control/bindings.h"

namespace py = pybind11;

namespace control {
namespace {

void bind_unavailable(py::module_ &m, const char *name, const char *component) {
    const std::string message = std::string(name) + "() controls the virtual platform's " + component +
                                ", which exists only on Linux; on Windows the system's own " + component +
                                " answers.";
    m.def(
        name,
        [message](const py::args &, const py::kwargs &) -> py::object {
            py::set_error(PyExc_NotImplementedError, message.c_str());
            throw py::error_already_set();
        },
        ("Not available on Windows: " + message).c_str());
}

}  // namespace

void bind_window_system(py::module_ &m) {
    for (const char *name : {"windows", "owner_window", "close_window", "message_loops_started"}) {
        bind_unavailable(m, name, "window system (user32)");
    }
}

void bind_radio_and_network(py::module_ &m) {
    bind_unavailable(m, "set_bluetooth_radio", "Bluetooth API");
    bind_unavailable(m, "set_winhttp", "WinHTTP");
}

}  // namespace control
