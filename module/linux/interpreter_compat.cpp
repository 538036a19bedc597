// pybind11, built for CPython 3.12, refers to _PyThreadState_UncheckedGet,
// which later interpreters no longer export. Linux binds an extension's
// symbols when it is loaded, so under such an interpreter the load would fail
// in the dynamic loader before PyInit__webauthn could refuse the version with
// its own ImportError. This weak, exported definition satisfies the loader;
// the 3.12 interpreter's own definition takes precedence over it. It is never
// called: under any other interpreter the version guard stops the import
// before any pybind11 code runs.
#include <Python.h>

extern "C" __attribute__((weak, visibility("default"))) PyThreadState *_PyThreadState_UncheckedGet(void) {
    return nullptr;
}
