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

// The same binding for constructor `index`, with the keywords in a dictionary (null or empty for
// none) instead of a names tuple. Every key of the dictionary must be an exact str.
using DictionaryBinder = PyObject* (*)(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwargs) noexcept;
DictionaryBinder dictionary_binder(std::size_t index) noexcept;

}  // namespace quorim::errors
