// Pickling and copying of the parameterised exceptions.
#pragma once

#include "classes.hpp"

#include <Python.h>

namespace quorim::errors {

// Registers with copyreg, for each of `classes`, a reduction that rebuilds an instance through
// the class's __new__ from its args and restores its attributes, so that no constructor runs
// again. Subclasses keep the default reduction.
//
// A refusal is not a failure: when copyreg cannot be imported or refuses a registration with an
// ordinary error, the reductions made so far are taken back, the error is cleared and the
// classes pickle as any exception does. Returns -1 with the exception set only for memory
// exhaustion and for exceptions that are not errors (KeyboardInterrupt, SystemExit); the import
// then fails, and registrations made before stay with the classes of that failed import, which
// no later import uses.
int register_reductions(const ParameterisedClasses& classes) noexcept;

}  // namespace quorim::errors
