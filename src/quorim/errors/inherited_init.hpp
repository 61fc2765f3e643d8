// The inherited-constructor call of the constructor bodies: super().__init__(message), with the
// owning class of the constructor function as the class super() starts after.
#pragma once

#include "ref.hpp"

#include <Python.h>

namespace quorim::errors {

// The call in its two halves, as the bodies make it: `prepare` where the body makes the proxy
// super(owning class, instance), `call` where it calls the proxy's __init__ with the message. Both
// return -1 with an exception set on failure.
//
// Where the proxy's lookup would find the base exceptions' own initialiser, the initialiser is
// called directly, with the same checks at the same points (docs/performance.md).
class InheritedInit {
public:
  int prepare(PyObject* function, PyObject* instance) noexcept;
  int call(PyObject* message) noexcept;

private:
  int make_proxy() noexcept;

  Ref proxy_;                     // made at `prepare`, unless the call may go directly
  PyObject* owner_ = nullptr;     // borrowed from the constructor function
  PyObject* instance_ = nullptr;  // borrowed from the body
};

// Both halves together, for a body that has its message before it makes the proxy.
int call_inherited_init(PyObject* function, PyObject* instance, PyObject* message) noexcept;

// Records the __init__ slot wrappers of BaseException and Exception, the initialisers the direct
// call stands in for. Cannot fail: where the wrappers do not look as expected, the call always
// goes through the proxy.
void capture_base_initialisers() noexcept;

}  // namespace quorim::errors
