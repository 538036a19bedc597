// On Windows the window system, Bluetooth and WinHTTP are the system's own:
// nothing of ours stands in for them, so their controls say so when called
// instead of being silently absent. They keep the parameters they have on
// Linux, so that code written for both hosts reads (and type-checks) alike.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "control/bindings.h"

namespace py = pybind11;

namespace control {
namespace {

std::string unavailable_message(const char *name, const char *component) {
    return std::string(name) + "() controls the virtual platform's " + component +
           ", which exists only on Linux; on Windows the system's own " + component + " answers.";
}

// Binds `name` with the parameters of `Signature`, raising NotImplementedError.
template <typename... Parameters, typename... Extra>
void bind_unavailable(py::module_ &m, const char *name, const char *component, const Extra &...extra) {
    const std::string message = unavailable_message(name, component);
    m.def(
        name,
        [message](Parameters...) -> py::object {
            py::set_error(PyExc_NotImplementedError, message.c_str());
            throw py::error_already_set();
        },
        extra..., ("Not available on Windows: " + message).c_str());
}

}  // namespace

void bind_window_system(py::module_ &m) {
    constexpr const char *window_system = "window system (user32)";
    bind_unavailable<>(m, "windows", window_system);
    bind_unavailable<>(m, "owner_window", window_system);
    bind_unavailable<std::uintptr_t, bool>(m, "close_window", window_system, py::arg("handle"),
                                           py::arg("wait") = true);
    bind_unavailable<>(m, "message_loops_started", window_system);
}

void bind_radio_and_network(py::module_ &m) {
    bind_unavailable<std::optional<bool>>(m, "set_bluetooth_radio", "Bluetooth API", py::arg("present"));
    bind_unavailable<bool, std::vector<std::string>>(m, "set_winhttp", "WinHTTP", py::arg("available") = true,
                                                     py::arg("missing_entry_points") = std::vector<std::string>{});
}

}  // namespace control
