// Message assembly.
#include "message.hpp"

#include "digits.hpp"
#include "exceptions.hpp"
#include "support.hpp"

#include <utility>

namespace quorim::errors {
int MessageSize::overflow() noexcept {
  raise_error(PyExc_OverflowError, "join() result is too long for a Python string");
  return -1;
}

int MessageWriter::start(const MessageSize& size) noexcept {
  const Py_UCS4 max_char = size.max_char > 1114111 ? 1114111 : size.max_char;
  // `shift` is the power of two of the bytes per character, so the test keeps the byte count in
  // range: at 65535 it is 1, and the length may reach half of PY_SSIZE_T_MAX.
  const int shift = max_char <= 255 ? 0 : max_char <= 65535 ? 1 : 2;
  if (size.length > (PY_SSIZE_T_MAX >> shift)) return overflow();
  result_ = Ref::steal(PyUnicode_New(size.length, max_char));
  if (!result_) return -1;
  kind_ = PyUnicode_KIND(result_.get());
  data_ = PyUnicode_DATA(result_.get());
  position_ = 0;
  length_ = size.length;
  return 0;
}

void MessageWriter::resume(Ref target, Py_ssize_t position) noexcept {
  result_ = std::move(target);
  // Read from the string as it is now, since a resize may have moved it; with length 45 and
  // position 20, 25 characters may still be written.
  kind_ = PyUnicode_KIND(result_.get());
  data_ = PyUnicode_DATA(result_.get());
  position_ = position;
  length_ = PyUnicode_GET_LENGTH(result_.get());
}

// A piece narrower than the string, widened character by character.
int MessageWriter::put_wider(PyObject* piece, Py_ssize_t length) noexcept {
  if (PyUnicode_CopyCharacters(result_.get(), position_, piece, 0, length) < 0) return -1;
  position_ += length;
  return 0;
}

int MessageWriter::overflow() noexcept { return MessageSize::overflow(); }

PyObject* MessageWriter::finish() noexcept {
  // PyUnicode_New leaves the characters unset, so a partly filled string must not get out.
  if (position_ != length_) {
    return raise_error(PyExc_SystemError, "message pieces do not add up to the message length");
  }
  return result_.release();
}

int IntegerText::set(PyObject* value) noexcept {
  if constexpr (take_shortcuts) {
    // A subclass may have its own text form: True is an int but reads as True, not 1.
    if (!PyLong_CheckExact(value)) return set_text(value);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      // The digits finish at the buffer's end, so 30 puts `start_` at offset 22 and digits() gives
      // length 2.
      start_ = write_integer_digits(number, buffer_ + sizeof buffer_);
      return 0;
    }
  }
  return set_text(value);
}

int IntegerText::set_text(PyObject* value) noexcept {
  // A non-null `text_` makes measuring and writing take it instead of the digits.
  text_ = Ref::steal(value_text(value));
  return text_ ? 0 : -1;
}

}  // namespace quorim::errors
