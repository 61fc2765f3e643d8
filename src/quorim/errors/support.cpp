// Support routines shared by the constructor bodies.
#include "support.hpp"

#include "state.hpp"

namespace quorim::errors {

PyObject* value_text(PyObject* value) noexcept {
  // Only exact types take the shortcuts: a subclass may define its own __format__, so it goes to
  // PyObject_Format, as does True, which is a bool and not an exact int.
  if (PyUnicode_CheckExact(value)) return Py_NewRef(value);
  if (PyLong_CheckExact(value)) return PyLong_Type.tp_repr(value);
  if (PyFloat_CheckExact(value)) return PyFloat_Type.tp_repr(value);
  return PyObject_Format(value, state().empty_str.get());
}

int truth_test(PyObject* value) noexcept {
  // The singletons are settled by identity; other values, such as 0 or an empty list, go to
  // PyObject_IsTrue, which can run Python code and fail.
  if (value == Py_True) return 1;
  if (value == Py_False || value == Py_None) return 0;
  return PyObject_IsTrue(value);
}

int set_attribute(PyObject* instance, PyObject* name, PyObject* value) noexcept {
  setattrofunc set = Py_TYPE(instance)->tp_setattro;
  return set != nullptr ? set(instance, name, value) : PyObject_SetAttr(instance, name, value);
}

PyObject* get_attribute(PyObject* instance, PyObject* name) noexcept {
  getattrofunc get = Py_TYPE(instance)->tp_getattro;
  return get != nullptr ? get(instance, name) : PyObject_GetAttr(instance, name);
}

}  // namespace quorim::errors
