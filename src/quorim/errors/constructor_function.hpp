// The constructor function type: the `__init__` of each parameterised class.
#pragma once

#include <Python.h>

#include <cstddef>

namespace quorim::errors {

// The context of the recursion check that a call of a constructor function makes, and that the
// interpreter's generic call of an object without vectorcall makes too.
inline constexpr const char* call_recursion_context = " while calling a Python object";

// Makes the type (once per process). Returns a new reference, or null with an exception set.
PyObject* make_constructor_function_type() noexcept;

// A new function for constructor `index` of the constructor table, with no owning class, no
// defaults and no annotations; the caller attaches those.
PyObject* new_constructor_function(std::size_t index, PyObject* qualname, PyObject* module_name,
                                   PyObject* globals, PyObject* code) noexcept;

// Attach metadata to a function made by new_constructor_function; both take new references.
void set_constructor_defaults(PyObject* function, PyObject* defaults) noexcept;
void set_constructor_annotations(PyObject* function, PyObject* annotations) noexcept;

// Sets the owning class of every constructor function in `functions` (a list) to `owner`,
// releasing any previous one; a null `owner` empties them. Cannot fail.
void bind_class_cell(PyObject* functions, PyObject* owner) noexcept;

// The class the zero-argument super() of the function's body starts from: borrowed, possibly
// null. `function` must be a constructor function.
PyObject* owning_class(PyObject* function) noexcept;

}  // namespace quorim::errors
