// Controls of the Linux stand-ins for Bluetooth and WinHTTP.
#include <pybind11/stl.h>

#include "control/bindings.h"
#include "winplat/status_control.h"

namespace py = pybind11;

namespace control {

void bind_radio_and_network(py::module_ &m) {
    namespace status = winplat::status_control;
    m.def("set_bluetooth_radio", &status::set_bluetooth_radio, py::arg("present"),
          "Whether BluetoothFindFirstRadio finds a radio until the next reset(): True or False, or None "
          "for what this host has (a radio the kernel lists under /sys/class/bluetooth), the default.");
    m.def("set_winhttp", &status::set_winhttp, py::arg("available") = true,
          py::arg("missing_entry_points") = std::vector<std::string>{},
          "Whether LoadLibraryW finds winhttp.dll until the next reset(), and the names of its entry points "
          "that GetProcAddress does not find (e.g. ['WinHttpCloseHandle']). A failing WinHttpOpen or "
          "WinHttpConnect is set with fail_next().");
}

}  // namespace control
