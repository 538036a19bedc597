#include "control/bindings.h"

namespace control {

void bind_webauthn(pybind11::module_ &) {}

}  // namespace control
