// The routines the constructor bodies are built from: message assembly, value text, truth test,
// attribute access and the inherited-constructor call.
#pragma once

#include "ref.hpp"
#include "state.hpp"

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorim::errors {

// A new string of exactly `total_length` characters, whose width is the smallest that holds
// `max_char`; its characters are for the caller to write.
PyObject* new_message(Py_ssize_t total_length, Py_UCS4 max_char) noexcept;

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
int measure(MessageSize&, Fixed<Id>) noexcept {
  return 0;
}
inline int measure(MessageSize& size, PyObject* piece) noexcept { return size.add(piece); }

constexpr bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

// Writes the pieces of a message one after the other into its new string, which has room for
// exactly their characters.
struct MessageWriter {
  PyObject* message;
  int kind = PyUnicode_KIND(message);
  char* data = static_cast<char*>(PyUnicode_DATA(message));
  Py_ssize_t position = 0;

  // A fixed piece is known ASCII when the module is compiled: into a one-byte message its
  // characters are copied straight from the compiled text.
  template <Text Id>
  void write(Fixed<Id>) noexcept {
    constexpr std::string_view text = text_value(Id);
    static_assert(is_ascii(text), "fixed message pieces must be ASCII");
    if (kind == PyUnicode_1BYTE_KIND) {
      std::memcpy(data + position, text.data(), text.size());
    } else {
      _PyUnicode_FastCopyCharacters(message, position, state().text(Id), 0, fixed_length<Id>);
    }
    position += fixed_length<Id>;
  }

  // A variable piece, readied when it was measured; one of another width is widened as it is
  // copied.
  void write(PyObject* piece) noexcept {
    Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
    if (length == 0) return;
    if (PyUnicode_KIND(piece) == kind) {
      std::memcpy(data + position * kind, PyUnicode_DATA(piece),
                  static_cast<std::size_t>(length * kind));
    } else {
      _PyUnicode_FastCopyCharacters(message, position, piece, 0, length);
    }
    position += length;
  }
};

}  // namespace message_detail

// The message made of `pieces`, each either Fixed<...>{} or a str: one allocation of the exact
// length and width. Returns a new reference, or null with an exception set.
template <class... Pieces>
PyObject* compose_message(Pieces... pieces) noexcept {
  MessageSize size{(message_detail::fixed_part<Pieces> + ...)};
  if (((message_detail::measure(size, pieces) < 0) || ...)) return nullptr;
  PyObject* message = new_message(size.length, size.max_char);
  if (message == nullptr) return nullptr;
  message_detail::MessageWriter writer{message};
  (writer.write(pieces), ...);
  return message;
}

// The text of a value inside a message: a str itself, the decimal form of an int or float, or
// format(value, "") for anything else.
PyObject* value_text(PyObject* value) noexcept;

// 1 when `value` is true, 0 when false, -1 with an exception set.
int truth_test(PyObject* value) noexcept;

// Attribute access through the instance type's own slots, so that a subclass's __setattr__ and
// __getattribute__ see every access.
int set_attribute(PyObject* instance, PyObject* name, PyObject* value) noexcept;
PyObject* get_attribute(PyObject* instance, PyObject* name) noexcept;

// The two halves of super().__init__(message): the proxy of super(owning class, instance), and
// the call of its __init__.
PyObject* make_super_proxy(PyObject* function, PyObject* instance) noexcept;
int call_proxy_init(PyObject* proxy, PyObject* message) noexcept;

// Both halves together.
int call_inherited_init(PyObject* function, PyObject* instance, PyObject* message) noexcept;

}  // namespace quorim::errors
