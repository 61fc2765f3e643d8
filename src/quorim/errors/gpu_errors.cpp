// The body of GPUUnavailableError.
#include "bodies.hpp"
#include "class_table.hpp"
#include "exceptions.hpp"
#include "inherited_init.hpp"
#include "message.hpp"
#include "support.hpp"
#include "traceback.hpp"

namespace quorim::errors {
namespace {

// Whether text of `kind` (ASCII or not) can be appended to `message` by resizing it: the body
// holds it alone, it is an exact str and not interned, and its width holds the text's.
bool can_append_in_place(PyObject* message, int kind, bool ascii) noexcept {
  return Py_REFCNT(message) == 1 && PyUnicode_CheckExact(message) &&
         !PyUnicode_CHECK_INTERNED(message) && kind <= PyUnicode_KIND(message) &&
         !(PyUnicode_IS_ASCII(message) && !ascii);
}

// Fails with the OverflowError of a concatenation when `added` characters cannot follow `length`.
int check_concat_length(Py_ssize_t length, Py_ssize_t added) noexcept {
  if (length <= PY_SSIZE_T_MAX - added) return 0;
  raise_error(PyExc_OverflowError, "strings are too large to concat");
  return -1;
}

// Resizes the message, which the body holds alone, to `length` characters. The resize may move
// the string; on failure it leaves the old one valid and still ours.
int resize_message(Ref& message, Py_ssize_t length) noexcept {
  PyObject* target = message.release();
  const int status = PyUnicode_Resize(&target, length);
  message = Ref::steal(target);
  return status;
}

// Appends `text` to the message, resizing it in place when the body is its only holder and the
// widths allow it, else replacing it with a new concatenation. Both give the same text.
int append_to_message(Ref& message, PyObject* text) noexcept {
  Py_ssize_t old_length = PyUnicode_GET_LENGTH(message.get());
  Py_ssize_t text_length = PyUnicode_GET_LENGTH(text);
  if (check_concat_length(old_length, text_length) < 0) return -1;
  PyObject* target = message.get();
  if (!PyUnicode_CheckExact(text) ||
      !can_append_in_place(target, PyUnicode_KIND(text), PyUnicode_IS_ASCII(text))) {
    Ref joined = Ref::steal(PyUnicode_Concat(target, text));
    if (!joined) return -1;
    message = std::move(joined);
    return 0;
  }
  if (resize_message(message, old_length + text_length) < 0) return -1;
  return PyUnicode_CopyCharacters(message.get(), old_length, text, 0, text_length) < 0 ? -1 : 0;
}

// ". Available: " and the items of `types` joined with ", ", appended to the message as the
// general road makes it (the interpreter's join, a concatenation, then the in-place append),
// without the two strings in between: the text is measured from the items, then written straight
// into the message, resized, when the in-place append would resize it, and otherwise into one new
// string, as the concatenation would make it. Only for an exact list or tuple of str, which the
// join reads without running code of the program; returns 0 without doing anything for any other
// value, which the general road joins with its own iteration and refusals, 1 when appended, -1
// with an exception set on failure.
int write_types_into_message(Ref& message, PyObject* types) noexcept {
  if constexpr (!take_shortcuts) return 0;
  if (!PyList_CheckExact(types) && !PyTuple_CheckExact(types)) return 0;
  PyObject** items = PySequence_Fast_ITEMS(types);
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(types);
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!PyUnicode_Check(items[i])) return 0;
  }
  MessageSize text{fixed_length<Text::gpu_available> +
                   (count > 1 ? (count - 1) * fixed_length<Text::list_separator> : 0)};
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (text.add(items[i]) < 0) return -1;
  }
  PyObject* target = message.get();
  const Py_ssize_t old_length = PyUnicode_GET_LENGTH(target);
  if (check_concat_length(old_length, text.length) < 0) return -1;
  const bool text_is_ascii = text.max_char <= 127;
  const int text_kind = text.max_char <= 255     ? PyUnicode_1BYTE_KIND
                        : text.max_char <= 65535 ? PyUnicode_2BYTE_KIND
                                                 : PyUnicode_4BYTE_KIND;
  MessageWriter writer;
  if (can_append_in_place(target, text_kind, text_is_ascii)) {
    if (resize_message(message, old_length + text.length) < 0) return -1;
    writer.resume(std::move(message), old_length);
  } else {
    MessageSize whole{old_length + text.length, text.max_char | PyUnicode_MAX_CHAR_VALUE(target)};
    if (writer.start(whole) < 0 || writer.put(target) < 0) return -1;
  }
  if (writer.put(Fixed<Text::gpu_available>{}) < 0) return -1;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if ((i > 0 && writer.put(Fixed<Text::list_separator>{}) < 0) || writer.put(items[i]) < 0)
      return -1;
  }
  message = Ref::steal(writer.finish());
  return message ? 1 : -1;
}

// Appends ". Available: " and the items of `types` joined with ", " to the message: the join,
// the concatenation and the in-place append, or their result written directly where that is the
// same. Returns -1 with an exception set on failure.
int append_types(Ref& message, PyObject* types) noexcept {
  const int written = write_types_into_message(message, types);
  if (written != 0) return written < 0 ? -1 : 0;
  const ModuleState& s = state();
  Ref joined = Ref::steal(PyUnicode_Join(s.text(Text::list_separator), types));
  if (!joined) return -1;
  Ref tail = Ref::steal(PyUnicode_Concat(s.text(Text::gpu_available), joined.get()));
  if (!tail) return -1;
  return append_to_message(message, tail.get());
}

}  // namespace

PyObject* gpu_unavailable_body(PyObject* function, PyObject* self, PyObject* gpu_type,
                               PyObject* available_types) noexcept {
  constexpr const char* name = constructor_of(Text::GPUUnavailableError).function_name;
  constexpr int store_gpu_type = 68, store_types = 69, compose = 70, read_types = 71,
                list_types = 72, initialise = 73;
  const ModuleState& s = state();
  if (set_attribute(self, s.text(Text::gpu_type), gpu_type) < 0)
    return fail_at(name, store_gpu_type);
  int given = truth_test(available_types);
  if (given < 0) return fail_at(name, store_types);
  // An empty or missing list becomes a list of this instance's own.
  Ref types = given ? Ref::borrow(available_types) : Ref::steal(PyList_New(0));
  if (!types) return fail_at(name, store_types);
  if (set_attribute(self, s.text(Text::available_types), types.get()) < 0)
    return fail_at(name, store_types);
  types.reset();

  Ref msg = Ref::steal(
      compose_message(Fixed<Text::gpu_prefix>{}, gpu_type, Fixed<Text::gpu_not_available>{}));
  if (!msg) return fail_at(name, compose);

  // The message lists what the instance reports, which a subclass may decide.
  Ref stored = Ref::steal(get_attribute(self, s.text(Text::available_types)));
  if (!stored) return fail_at(name, read_types);
  int listed = truth_test(stored.get());
  stored.reset();
  if (listed < 0) return fail_at(name, read_types);
  if (listed) {
    Ref items = Ref::steal(get_attribute(self, s.text(Text::available_types)));
    if (!items || append_types(msg, items.get()) < 0) return fail_at(name, list_types);
  }
  if (call_inherited_init(function, self, msg.get()) < 0) return fail_at(name, initialise);
  Py_RETURN_NONE;
}

}  // namespace quorim::errors
