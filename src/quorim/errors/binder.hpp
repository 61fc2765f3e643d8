// Argument binding: maps a constructor call onto its parameters and calls the body.
#pragma once

#include <Python.h>

#include <cstddef>

namespace quorim::errors {

// The method definition behind constructor `index` of the constructor table: "__init__", with
// METH_FASTCALL | METH_KEYWORDS and no docstring. Its entry binds a vectorcall-style call (`args`
// holds `nargs` positional values, then one value per name in `kwnames`, which may be null) by the
// constructor's row and calls the body; it returns the body's result, or null with an exception
// set. The definitions are static: they outlive every function made from them.
PyMethodDef* constructor_definition(std::size_t index) noexcept;

}  // namespace quorim::errors
