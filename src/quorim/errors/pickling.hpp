// Pickling and copying of the parameterised exceptions.
#pragma once

#include <Python.h>

namespace quorim::errors {

// Registers with copyreg, for each class that has a constructor of its own, a reduction that
// rebuilds an instance through the class's __new__ from its args and restores its attributes,
// so that no constructor runs again. Subclasses keep the default reduction. Needs the classes in
// the module namespace. Returns -1 with an exception set on failure.
int register_reductions() noexcept;

}  // namespace quorim::errors
