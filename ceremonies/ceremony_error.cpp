#include "ceremonies/ceremony_error.h"

#include <cstdint>

#include <pybind11/pybind11.h>

#include "ceremonies/ceremony_results.h"

namespace py = pybind11;

void raise_ceremony_error(const char *function, HRESULT result) {
    const std::runtime_error error = ceremony_error(function, result);
    // The instance itself is raised, so the attribute travels with it; no
    // exception type of our own and no translator are involved.
    py::object exception = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(error.what());
    exception.attr("hresult") = py::int_(static_cast<std::uint32_t>(result));
    PyErr_SetObject(PyExc_RuntimeError, exception.ptr());
    throw py::error_already_set();
}
