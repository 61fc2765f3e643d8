// Message assembly: the pieces of a constructor's message written into one new string of exactly
// their length and of the narrowest width that holds them, each piece checked against the room
// left as it is written.
#pragma once

#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <Python.h>

#include <cstring>
#include <string_view>

namespace quorim::errors {

// A fixed piece: a text constant of the module state, ASCII, written from the compiled text.
template <Text Id>
struct Fixed {};

// ASCII characters the caller holds, such as digits.
struct Ascii {
  const char* data;
  Py_ssize_t length;
};

// Length and widest character of a message, gathered from its pieces.
struct MessageSize {
  Py_ssize_t length;
  Py_UCS4 max_char = 127;

  // Readies a str piece and adds it; adds ASCII characters. Return -1 with an exception set on
  // failure (OverflowError when the length overflows).
  int add(PyObject* piece) noexcept {
    if (ready_string(piece) < 0 || add(Ascii{nullptr, PyUnicode_GET_LENGTH(piece)}) < 0) return -1;
    max_char |= PyUnicode_MAX_CHAR_VALUE(piece);
    return 0;
  }
  int add(Ascii piece) noexcept {
    if (piece.length > PY_SSIZE_T_MAX - length) return overflow();
    length += piece.length;
    return 0;
  }

  // Raises the OverflowError of a message too long for a string; returns -1.
  static int overflow() noexcept;
};

// Writes pieces into a string made for them.
class MessageWriter {
public:
  // Makes the string for a message of `size`, or fails with OverflowError when it is too long
  // for its width.
  int start(const MessageSize& size) noexcept;
  // Writes on into `target` (taken over), from `position` to its end.
  void resume(Ref target, Py_ssize_t position) noexcept;

  template <Text Id>
  int put(Fixed<Id>) noexcept {
    constexpr std::string_view text = text_value(Id);
    return put_ascii(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
  int put(Ascii piece) noexcept { return put_ascii(piece.data, piece.length); }
  int put(PyObject* piece) noexcept {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
    // Never write past the string, whatever the pieces measured.
    if (length > length_ - position_) return overflow();
    const int kind = PyUnicode_KIND(piece);
    if (kind != kind_) return put_wider(piece, length);
    std::memcpy(static_cast<char*>(data_) + position_ * kind, PyUnicode_DATA(piece),
                static_cast<std::size_t>(length * kind));
    position_ += length;
    return 0;
  }

  // The string, once every character is written; otherwise null with SystemError.
  PyObject* finish() noexcept;

private:
  int put_ascii(const char* text, Py_ssize_t length) noexcept {
    if (length > length_ - position_) return overflow();
    if (kind_ == PyUnicode_1BYTE_KIND) {
      std::memcpy(static_cast<char*>(data_) + position_, text, static_cast<std::size_t>(length));
    } else {
      for (Py_ssize_t i = 0; i < length; ++i)
        PyUnicode_WRITE(kind_, data_, position_ + i, static_cast<unsigned char>(text[i]));
    }
    position_ += length;
    return 0;
  }
  int put_wider(PyObject* piece, Py_ssize_t length) noexcept;
  static int overflow() noexcept;

  Ref result_;
  void* data_ = nullptr;
  int kind_ = PyUnicode_1BYTE_KIND;
  Py_ssize_t position_ = 0;
  Py_ssize_t length_ = 0;
};

// The text of an exact int inside a message, as the int type's own text form gives it: digits
// written by the module for an int that fits a machine word, the text form itself otherwise.
class IntegerText {
public:
  IntegerText() = default;
  // It points into its own buffer, so it stays where it was made.
  IntegerText(const IntegerText&) = delete;
  IntegerText& operator=(const IntegerText&) = delete;

  // Returns -1 with an exception set on failure.
  int set(PyObject* value) noexcept;

  [[nodiscard]] PyObject* text() const noexcept { return text_.get(); }
  [[nodiscard]] Ascii digits() const noexcept {
    return {start_, buffer_ + sizeof buffer_ - start_};
  }

private:
  int set_text(PyObject* value) noexcept;

  Ref text_;
  char buffer_[24];  // a sign and the 19 or 20 digits of a 64-bit value, at its end
  const char* start_ = buffer_ + sizeof buffer_;
};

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
inline int measure(MessageSize& size, Ascii piece) noexcept { return size.add(piece); }
inline int measure(MessageSize& size, const IntegerText& piece) noexcept {
  return piece.text() != nullptr ? size.add(piece.text()) : size.add(piece.digits());
}

template <class Piece>
int write(MessageWriter& writer, const Piece& piece) noexcept {
  return writer.put(piece);
}
inline int write(MessageWriter& writer, const IntegerText& piece) noexcept {
  return piece.text() != nullptr ? writer.put(piece.text()) : writer.put(piece.digits());
}

}  // namespace message_detail

// The message made of `pieces`: Fixed<...>{}, a str, Ascii or an IntegerText each. Returns a new
// reference, or null with an exception set.
template <class... Pieces>
PyObject* compose_message(const Pieces&... pieces) noexcept {
  MessageSize size{(message_detail::fixed_part<Pieces> + ...)};
  if (((message_detail::measure(size, pieces) < 0) || ...)) return nullptr;
  MessageWriter writer;
  if (writer.start(size) < 0) return nullptr;
  if (((message_detail::write(writer, pieces) < 0) || ...)) return nullptr;
  return writer.finish();
}

}  // namespace quorim::errors
