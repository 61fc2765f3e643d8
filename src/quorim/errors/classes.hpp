// Construction of the exception hierarchy and of the constructors' code objects.
#pragma once

#include "ref.hpp"
#include "state.hpp"

#include <Python.h>

#include <array>
#include <cstddef>

namespace quorim::errors {

// The code object of constructor `index` of the constructor table: introspection only, never
// executed. Returns a new reference, or null with an exception set.
PyObject* make_constructor_code(std::size_t index) noexcept;

// The classes that have a constructor of their own, in constructor-table order.
using ParameterisedClasses = std::array<Ref, constructor_count>;

// Builds the fourteen classes in table order, as class statements would, storing each in the
// module namespace and each parameterised one in `made` too, so that later steps reach them
// whatever becomes of the namespace. On failure returns -1 with an exception set and
// `failed_line` set to the class or constructor line of the failing step.
int create_exception_classes(int& failed_line, ParameterisedClasses& made) noexcept;

}  // namespace quorim::errors
