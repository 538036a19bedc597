/*
 * Defines the window-system binder with an empty body: calling it leaves the module as it was.
 */
#include "control/bindings.h"

namespace control {

void bind_window_system(pybind11::module_ &) {}

}  // namespace control
