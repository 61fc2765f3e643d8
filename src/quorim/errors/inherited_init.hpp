// The inherited-constructor call of the constructor bodies: super().__init__(message), with the
// owning class of the constructor function as the class super() starts after.
#pragma once

#include "ref.hpp"

#include <Python.h>

namespace quorim::errors {

struct BaseInitialiser;

// The call in its two halves, as the bodies make it: `prepare` where the body makes the proxy
// super(owning class, instance), `call` where it calls the proxy's __init__ with the message.
//
// When the `super` of the module state is the interpreter's own, the instance is an instance of
// the owning class, and the __init__ that super's lookup finds after the owning class in the
// instance's MRO is the base exceptions' own initialiser, the initialiser is called directly:
// same checks at the same points, the same new args tuple. Every other case goes through the
// proxy. Both return -1 with an exception set on failure.
class InheritedInit {
public:
  int prepare(PyObject* function, PyObject* instance) noexcept;
  int call(PyObject* message) noexcept;

private:
  Ref proxy_;
  PyObject* instance_ = nullptr;                  // borrowed from the body
  const BaseInitialiser* initialiser_ = nullptr;  // set when the call is made directly
};

// Both halves together, for a body that has its message before it makes the proxy.
int call_inherited_init(PyObject* function, PyObject* instance, PyObject* message) noexcept;

// Whether the inherited-constructor call of a constructor owned by `owner`, for an instance of
// `type`, is the direct call of a base initialiser, which runs no code of the program.
bool calls_base_initialiser(PyObject* owner, PyTypeObject* type) noexcept;

// Records the __init__ slot wrappers of BaseException and Exception, the initialisers the
// direct call stands in for. Cannot fail: an interpreter whose wrappers do not look as expected
// gets no direct call.
void capture_base_initialisers() noexcept;

}  // namespace quorim::errors
