#include "control/bindings.h"

namespace control {

void bind_status_components(pybind11::module_ &) {}

}  // namespace control
