// The constructor bodies of the five parameterised classes, and how the binder reaches them.
//
// A body receives the constructor function object (which knows the owning class), the instance
// and the bound values in parameter order, all borrowed. It returns a new reference to None, or
// null with an exception set and its traceback entry added.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace quorim::errors {

inline constexpr std::size_t max_parameters = 4;  // the instance included

// The values a successful binding hands to a body: slot objects (borrowed from the binder) and
// the doubles produced by the float rule, both indexed by parameter slot.
struct BoundArguments {
  std::array<PyObject*, max_parameters> objects{};
  std::array<double, max_parameters> numbers{};
};

using BodyCall = PyObject* (*)(PyObject* function, const BoundArguments& arguments) noexcept;

PyObject* job_failed_body(PyObject* function, PyObject* self, PyObject* job_id, PyObject* message,
                          PyObject* logs) noexcept;
PyObject* job_timeout_body(PyObject* function, PyObject* self, PyObject* job_id,
                           PyObject* timeout_seconds) noexcept;
PyObject* rate_limit_body(PyObject* function, PyObject* self, PyObject* retry_after) noexcept;
PyObject* insufficient_credits_body(PyObject* function, PyObject* self, double required,
                                    double available) noexcept;
PyObject* gpu_unavailable_body(PyObject* function, PyObject* self, PyObject* gpu_type,
                               PyObject* available_types) noexcept;

// Calls a body with its natural signature: each parameter after the instance takes the object or
// the double of its slot, according to its C++ type.
template <auto Body>
struct BodyAdapter;

template <class... Values, PyObject* (*Body)(PyObject*, PyObject*, Values...) noexcept>
struct BodyAdapter<Body> {
  static PyObject* call(PyObject* function, const BoundArguments& arguments) noexcept {
    return [&]<std::size_t... Slot>(std::index_sequence<Slot...>) {
      return Body(function, arguments.objects[0], value<Values>(arguments, Slot + 1)...);
    }(std::index_sequence_for<Values...>{});
  }

  template <class Value>
  static Value value(const BoundArguments& arguments, std::size_t slot) noexcept {
    if constexpr (std::is_same_v<Value, double>) {
      return arguments.numbers[slot];
    } else {
      return arguments.objects[slot];
    }
  }
};

template <auto Body>
PyObject* call_body(PyObject* function, const BoundArguments& arguments) noexcept {
  return BodyAdapter<Body>::call(function, arguments);
}

}  // namespace quorim::errors
