// The routines the constructor bodies are built from: message assembly, value text, truth test
// and attribute access (the inherited-constructor call has inherited_init.hpp).
#pragma once

#include "ref.hpp"
#include "state.hpp"

#include <Python.h>

#include <cstddef>

namespace quorim::errors {

// Joins `count` ready strings into one new string of exactly `total_length` characters, whose
// width is the smallest that holds `max_char`.
PyObject* join_message(PyObject* const* pieces, std::size_t count, Py_ssize_t total_length,
                       Py_UCS4 max_char) noexcept;

// Length and widest character of a message, gathered from its variable pieces.
struct MessageSize {
  Py_ssize_t length;
  Py_UCS4 max_char = 127;

  // Readies `piece` and adds it. Returns -1 with an exception set on failure.
  int add(PyObject* piece) noexcept;
};

// A fixed message piece: a text constant whose length is known at compile time.
template <Text Id>
struct Fixed {};

namespace message_detail {

template <class Piece>
inline constexpr Py_ssize_t fixed_part = 0;
template <Text Id>
inline constexpr Py_ssize_t fixed_part<Fixed<Id>> = fixed_length<Id>;

template <Text Id>
PyObject* piece_object(Fixed<Id>) noexcept {
  return state().text(Id);
}
inline PyObject* piece_object(PyObject* piece) noexcept { return piece; }

template <Text Id>
int measure(MessageSize&, Fixed<Id>) noexcept {
  return 0;
}
inline int measure(MessageSize& size, PyObject* piece) noexcept { return size.add(piece); }

}  // namespace message_detail

// The message made of `pieces`, each either Fixed<...>{} or a str: one allocation of the exact
// length and width. Returns a new reference, or null with an exception set.
template <class... Pieces>
PyObject* compose_message(Pieces... pieces) noexcept {
  MessageSize size{(message_detail::fixed_part<Pieces> + ...)};
  if (((message_detail::measure(size, pieces) < 0) || ...)) return nullptr;
  PyObject* const objects[] = {message_detail::piece_object(pieces)...};
  return join_message(objects, sizeof...(Pieces), size.length, size.max_char);
}

// The text of a value inside a message: a str itself, the decimal form of an int or float, or
// format(value, "") for anything else.
PyObject* value_text(PyObject* value) noexcept;

// Whether every key of `dict` is an exact str: looking a str up in it, or matching its keys, then
// runs no code of the program and cannot fail.
bool has_only_exact_str_keys(PyObject* dict) noexcept;

// 1 when `value` is true, 0 when false, -1 with an exception set.
int truth_test(PyObject* value) noexcept;

// Attribute access through the instance type's own slots, so that a subclass's __setattr__ and
// __getattribute__ see every access.
int set_attribute(PyObject* instance, PyObject* name, PyObject* value) noexcept;
PyObject* get_attribute(PyObject* instance, PyObject* name) noexcept;

}  // namespace quorim::errors
