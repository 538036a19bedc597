// The module as the interpreter sees it: entry point, module definition and
// function table. Built as C++14 on purpose: pybind11 then converts every
// argument of a call before acting on a refusal (under C++17 it stops at the
// first), so a generator argument is always consumed.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ceremonies/get_assertion.h"
#include "ceremonies/make_credential.h"
#include "module/conversions.h"
#include "module/version.h"
#include "status/platform_status.h"

namespace py = pybind11;

PYBIND11_MODULE(_webauthn, m) {
    m.def("get_version", &get_version, "Get native module version");
    m.def("make_credential", &make_credential, "Create a WebAuthn credential", py::arg("rp_id"),
          py::arg("user_name"), py::arg("hint") = "");
    m.def("get_assertion", &get_assertion, "Get WebAuthn assertion (signature)", py::arg("rp_id"),
          py::arg("credential_id"), py::arg("challenge"), py::arg("hint") = "");
    m.def("get_platform_status", &get_platform_status, "Get platform authenticator status");
}
