// Raising the module's own exceptions.
#pragma once

#include <Python.h>

namespace quorim::errors {

// Sets an exception of `type` with the message PyUnicode_FromFormat makes of `format`. When the
// message cannot be made, the MemoryError of that failure stays set; PyErr_Format and
// PyErr_SetString would set `type` without any message instead. Returns null, for
// `return raise_error(...)`.
PyObject* raise_error(PyObject* type, const char* format, ...) noexcept;

}  // namespace quorim::errors
