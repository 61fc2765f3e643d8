// Argument binding: maps a constructor call onto its parameters and calls the body.
#pragma once

#include "class_table.hpp"

#include <Python.h>

#include <cstddef>

namespace quorim::errors {

// Binds a vectorcall-style call (`args` holds `nargs` positional values, then one value per name
// in `kwnames`, which may be null) by the constructor's row, then calls its body. Returns the
// body's result, or null with an exception set.
PyObject* bind_arguments(const ConstructorRow& row, PyObject* function, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames) noexcept;

// The METH_FASTCALL | METH_KEYWORDS entry of one constructor.
template <std::size_t Index>
PyObject* binder_entry(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
  return bind_arguments(constructor_table[Index], function, args, nargs, kwnames);
}

}  // namespace quorim::errors
