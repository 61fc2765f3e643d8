// The init slot of the parameterised classes, which enters their binders directly.
#pragma once

#include <Python.h>

namespace quorim::errors {

// Gives `cls`, a class just made with a constructor function as its __init__, the module's init
// slot. The interpreter puts its own back as soon as __init__ changes in the class or a base.
void install_init_slot(PyObject* cls) noexcept;

}  // namespace quorim::errors
