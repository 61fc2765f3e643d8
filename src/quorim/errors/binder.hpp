// Argument binding: maps a constructor call onto its parameters and calls the body.
#pragma once

#include "class_table.hpp"

#include <Python.h>

#include <cstddef>

namespace quorim::errors {

// The METH_FASTCALL | METH_KEYWORDS entry of constructor `Index`: binds a vectorcall-style call
// (`args` holds `nargs` positional values, then one value per name in `kwnames`, which may be
// null) by the constructor's row, then calls its body. Returns the body's result, or null with an
// exception set. Defined in binder.cpp for every constructor, each with its row folded in.
template <std::size_t Index>
PyObject* binder_entry(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept;

}  // namespace quorim::errors
