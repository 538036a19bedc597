// How a failed ceremony reaches Python: the RuntimeError of its text
// ("<function> failed with HRESULT: <signed decimal>"), which also carries the
// platform's result code as the attribute `hresult`, an unsigned 32-bit int,
// so that a caller need not read the code back out of the text.
#pragma once

#include "module/platform.h"

// Sets that RuntimeError as the interpreter's error and throws
// pybind11::error_already_set, which the binding layer restores unchanged.
[[noreturn]] void raise_ceremony_error(const char *function, HRESULT result);
