// The routines the constructor bodies are built from besides message assembly (message.hpp) and
// the inherited-constructor call (inherited_init.hpp): value text, truth test, attribute access.
#pragma once

#include <Python.h>

namespace quorim::errors {

// The text of a value inside a message: a str itself, the decimal form of an int or float, or
// format(value, "") for anything else.
PyObject* value_text(PyObject* value) noexcept;

// 1 when `value` is true, 0 when false, -1 with an exception set.
int truth_test(PyObject* value) noexcept;

// Attribute access through the instance type's own slots, so that a subclass's __setattr__ and
// __getattribute__ see every access.
int set_attribute(PyObject* instance, PyObject* name, PyObject* value) noexcept;
PyObject* get_attribute(PyObject* instance, PyObject* name) noexcept;

}  // namespace quorim::errors
