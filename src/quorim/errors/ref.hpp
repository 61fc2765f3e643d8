// Owned references to Python objects.
//
// The ownership rules of the whole module, written once:
//  - A raw `PyObject*` is borrowed. Whoever holds one neither releases it nor keeps it beyond
//    the lifetime of its owner.
//  - A `Ref` owns exactly one strong reference, or nothing, and releases it when it goes out of
//    scope or is assigned another reference. It can be moved, never copied.
//  - `Ref::steal(p)` takes over a new reference, typically the result of a C-API call (which may
//    be null: test the `Ref` afterwards). `Ref::borrow(p)` takes a new reference of its own to a
//    borrowed object.
//  - `get()` lends the object; `release()` gives the reference back to CPython, for a result
//    returned from a slot or an argument of a call that steals it.
//  - The one exception to the first rule: the object fields of a Python object the module defines
//    (constructor_function.cpp) each own a reference, as CPython's own object structures do; the
//    type's clear and dealloc slots release them.
#pragma once

#include <Python.h>

#include <utility>

namespace quorim::errors {

class Ref {
public:
  constexpr Ref() noexcept = default;

  [[nodiscard]] static Ref steal(PyObject* object) noexcept { return Ref(object); }
  [[nodiscard]] static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    // The old object is released last: its deallocation may run arbitrary code.
    PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    Py_XDECREF(old);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  void reset() noexcept { *this = Ref(); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

private:
  explicit constexpr Ref(PyObject* object) noexcept : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace quorim::errors
