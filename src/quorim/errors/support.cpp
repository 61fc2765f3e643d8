// Support routines shared by the constructor bodies.
#include "support.hpp"

#include "exceptions.hpp"

#include <cstring>

namespace quorim::errors {
namespace {

Py_UCS4 widest_character(PyObject* ready_piece) noexcept {
  if (PyUnicode_IS_ASCII(ready_piece)) return 127;
  switch (PyUnicode_KIND(ready_piece)) {
    case PyUnicode_1BYTE_KIND:
      return 255;
    case PyUnicode_2BYTE_KIND:
      return 65535;
    default:
      return 1114111;
  }
}

PyObject* raise_too_long() noexcept {
  return raise_error(PyExc_OverflowError, "join() result is too long for a Python string");
}

}  // namespace

int MessageSize::add(PyObject* piece) noexcept {
  if (PyUnicode_READY(piece) < 0) return -1;
  Py_ssize_t piece_length = PyUnicode_GET_LENGTH(piece);
  if (piece_length > PY_SSIZE_T_MAX - length) {
    raise_too_long();
    return -1;
  }
  length += piece_length;
  max_char |= widest_character(piece);
  return 0;
}

PyObject* join_message(PyObject* const* pieces, std::size_t count, Py_ssize_t total_length,
                       Py_UCS4 max_char) noexcept {
  if (max_char > 1114111) max_char = 1114111;
  int shift = max_char <= 255 ? 0 : max_char <= 65535 ? 1 : 2;
  if (total_length > (PY_SSIZE_T_MAX >> shift)) return raise_too_long();
  Ref result = Ref::steal(PyUnicode_New(total_length, max_char));
  if (!result) return nullptr;
  const int kind = PyUnicode_KIND(result.get());
  auto* data = static_cast<char*>(PyUnicode_DATA(result.get()));
  Py_ssize_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* piece = pieces[i];
    if (PyUnicode_READY(piece) < 0) return nullptr;
    Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
    if (length == 0) continue;
    // Never write past the allocation, whatever the caller claimed.
    if (length > total_length - position) return raise_too_long();
    if (PyUnicode_KIND(piece) == kind) {
      std::memcpy(data + position * kind, PyUnicode_DATA(piece),
                  static_cast<std::size_t>(length * kind));
    } else if (PyUnicode_CopyCharacters(result.get(), position, piece, 0, length) < 0) {
      return nullptr;
    }
    position += length;
  }
  if (position != total_length) {
    return raise_error(PyExc_SystemError, "message pieces do not add up to the message length");
  }
  return result.release();
}

PyObject* value_text(PyObject* value) noexcept {
  if (PyUnicode_CheckExact(value)) return Py_NewRef(value);
  if (PyLong_CheckExact(value)) return PyLong_Type.tp_repr(value);
  if (PyFloat_CheckExact(value)) return PyFloat_Type.tp_repr(value);
  return PyObject_Format(value, state().empty_str.get());
}

bool has_only_exact_str_keys(PyObject* dict) noexcept {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

int truth_test(PyObject* value) noexcept {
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
