// Controls of the Linux stand-ins for Bluetooth and WinHTTP.
#include <pybind11/stl.h>

#include "control/bindings.h"
#include "winplat/control.h"
#include "winplat/status_control.h"

namespace py = pybind11;

namespace control {
namespace {

namespace status = winplat::status_control;

// All names are checked before anything is changed, so one bad name raises ValueError and leaves
// the WinHTTP setting as it was. An empty list passes straight through.
void set_winhttp(bool available, std::vector<std::string> missing_entry_points) {
    for (const std::string &name : missing_entry_points) {
        const winplat::PlatformFunction *function = winplat::find_platform_function(name);
        // The null test has to come first, because the second test reads through the pointer. A
        // function that is in the table but belongs to another library is refused as well.
        if (function == nullptr || std::string(function->library) != "winhttp.dll") {
            std::string known;
            for (const auto &candidate : winplat::platform_functions()) {
                if (std::string(candidate.library) != "winhttp.dll") continue;
                // The separator goes in only once a name is there, giving "A, B" with no leading
                // comma.
                known += (known.empty() ? "" : ", ") + std::string(candidate.name);
            }
            throw py::value_error("'" + name + "' is no entry point of winhttp.dll; its entry points are: " + known);
        }
    }
    // The move comes after the loop, which still reads the names.
    status::set_winhttp(available, std::move(missing_entry_points));
}

}  // namespace

void bind_radio_and_network(py::module_ &m) {
    // There is no default for the argument, so Python has to pass None explicitly to return to
    // what the host has.
    m.def("set_bluetooth_radio", &status::set_bluetooth_radio, py::arg("present"),
          "Whether BluetoothFindFirstRadio finds a radio until the next reset(): True or False, or None "
          "for what this host has (a radio the kernel lists under /sys/class/bluetooth), the default.");
    m.def("set_winhttp", &set_winhttp, py::arg("available") = true,
          py::arg("missing_entry_points") = std::vector<std::string>{},
          "Whether LoadLibraryW finds winhttp.dll until the next reset(), and the names of its entry points "
          "that GetProcAddress does not find (e.g. ['WinHttpCloseHandle']; a name that is no winhttp.dll entry "
          "point raises ValueError naming them). A failing WinHttpOpen or "
          "WinHttpConnect is set with fail_next().");
}

}  // namespace control
