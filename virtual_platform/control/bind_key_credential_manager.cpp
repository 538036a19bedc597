// Controls of the key credential manager.
#include <pybind11/stl.h>

#include "control/bindings.h"
#include "winplat/key_credential_manager_control.h"

namespace py = pybind11;

namespace control {
namespace {

namespace status = winplat::status_control;

void set_key_credential_manager(long long error_states_result, bool ready, long long error_flags,
                                bool write_outputs, long long information_result,
                                const std::optional<std::string> &container) {
    if (error_flags < 0 || error_flags > 0xFFFFFFFFLL) {
        throw py::value_error("error_flags must fit in an unsigned 32-bit value");
    }
    status::KeyCredentialManagerSettings settings;
    settings.error_states_result = to_hresult(error_states_result);
    settings.ready = ready;
    settings.error_flags = static_cast<DWORD>(error_flags);
    settings.write_outputs = write_outputs;
    settings.information_result = to_hresult(information_result);
    settings.container.reset();
    if (container) {
        settings.container = status::parse_guid(*container);
        if (!settings.container) {
            throw py::value_error("container must be a GUID text such as " +
                                  std::string(status::default_container_text));
        }
    }
    status::set_key_credential_manager(settings);
}

}  // namespace

void bind_key_credential_manager(py::module_ &m) {
    m.def("set_key_credential_manager", &set_key_credential_manager, py::kw_only(),
          py::arg("error_states_result") = 0, py::arg("ready") = true, py::arg("error_flags") = 0,
          py::arg("write_outputs") = true, py::arg("information_result") = 0,
          py::arg("container") = std::optional<std::string>(status::default_container_text),
          "Set what the key credential manager reports until the next reset().\n\n"
          "KeyCredentialManagerGetOperationErrorStates returns error_states_result (signed or unsigned "
          "32-bit); when write_outputs is true it first writes ready and error_flags (a 32-bit mask of "
          "KeyCredentialManagerOperationErrorState bits), even along with a failure code. "
          "KeyCredentialManagerGetInformation returns information_result; when that is not negative it "
          "hands out a record whose containerId is the GUID text container ('{XXXXXXXX-XXXX-XXXX-XXXX-"
          "XXXXXXXXXXXX}', either case), or a null record when container is None. Arguments left out "
          "take their defaults: ready, no error states, and the default container.");
    m.attr("DEFAULT_KEY_CREDENTIAL_CONTAINER") = status::default_container_text;
}

}  // namespace control
