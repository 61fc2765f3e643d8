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

// The list part of the message, ". Available: " followed by the type names joined with ", ":
// either the names themselves, written with their separators, or the one string the
// interpreter's join made of them.
struct ListedTypes {
  PyObject* const* names;  // borrowed, each a str
  Py_ssize_t count;
  bool separated;  // false: one string that holds its separators already

  int measure(MessageSize& size) const noexcept {
    size.length = fixed_length<Text::gpu_available> +
                  (separated && count > 1 ? (count - 1) * fixed_length<Text::list_separator> : 0);
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (size.add(names[i]) < 0) return -1;
    }
    return 0;
  }

  int write(MessageWriter& writer) const noexcept {
    if (writer.put(Fixed<Text::gpu_available>{}) < 0) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (separated && i > 0 && writer.put(Fixed<Text::list_separator>{}) < 0) return -1;
      if (writer.put(names[i]) < 0) return -1;
    }
    return 0;
  }
};

// Whether the interpreter's join reads `types` without running code of the program: an exact
// list or tuple of str.
bool join_runs_no_code(PyObject* types) noexcept {
  if (!PyList_CheckExact(types) && !PyTuple_CheckExact(types)) return false;
  PyObject** items = PySequence_Fast_ITEMS(types);
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(types); ++i) {
    if (!PyUnicode_Check(items[i])) return false;
  }
  return true;
}

// Resizes the message, which the body holds alone, to `length` characters. The resize may move
// the string; on failure it leaves the old one valid and still ours.
int resize_message(Ref& message, Py_ssize_t length) noexcept {
  PyObject* target = message.release();
  const int status = PyUnicode_Resize(&target, length);
  message = Ref::steal(target);
  return status;
}

// Appends the list part to the message. The message is resized in place when the body holds it
// alone, it is an exact str that is not interned, and its width holds the list part's (an ASCII
// message takes only ASCII); otherwise a new string of both replaces it. Both give the same text.
int append_types(Ref& message, const ListedTypes& listed) noexcept {
  MessageSize size{0};
  if (listed.measure(size) < 0) return -1;
  PyObject* target = message.get();
  const Py_ssize_t old_length = PyUnicode_GET_LENGTH(target);
  if (old_length > PY_SSIZE_T_MAX - size.length) {
    raise_error(PyExc_OverflowError, "strings are too large to concat");
    return -1;
  }
  const bool in_place = Py_REFCNT(target) == 1 && PyUnicode_CheckExact(target) &&
                        !PyUnicode_CHECK_INTERNED(target) &&
                        size.max_char <= PyUnicode_MAX_CHAR_VALUE(target);
  MessageWriter writer;
  if (in_place) {
    if (resize_message(message, old_length + size.length) < 0) return -1;
    writer.resume(std::move(message), old_length);
  } else {
    const MessageSize whole{old_length + size.length,
                            size.max_char | PyUnicode_MAX_CHAR_VALUE(target)};
    if (writer.start(whole) < 0 || writer.put(target) < 0) return -1;
  }
  if (listed.write(writer) < 0) return -1;
  message = Ref::steal(writer.finish());
  return message ? 0 : -1;
}

// Appends ". Available: " and the items of `types` joined with ", ". An exact list or tuple of
// str is written item by item; anything else is joined by the interpreter, with its own iteration
// and refusals. Returns -1 with an exception set on failure.
int append_available_types(Ref& message, PyObject* types) noexcept {
  if (take_shortcuts && join_runs_no_code(types)) {
    return append_types(message, {PySequence_Fast_ITEMS(types), PySequence_Fast_GET_SIZE(types),
                                  /*separated=*/true});
  }
  Ref joined = Ref::steal(PyUnicode_Join(state().text(Text::list_separator), types));
  if (!joined) return -1;
  PyObject* names[] = {joined.get()};
  return append_types(message, {names, 1, /*separated=*/false});
}

}  // namespace

PyObject* gpu_unavailable_body(PyObject* function, PyObject* self, PyObject* gpu_type,
                               PyObject* available_types) noexcept {
  constexpr const char* name = constructor_of(Text::GPUUnavailableError).function_name;
  constexpr const GpuUnavailableLines& line = gpu_unavailable_lines;
  const ModuleState& s = state();
  if (set_attribute(self, s.text(Text::gpu_type), gpu_type) < 0)
    return fail_at(name, line.store_gpu_type);
  int given = truth_test(available_types);
  if (given < 0) return fail_at(name, line.store_types);
  // An empty or missing list becomes a list of this instance's own.
  Ref types = given ? Ref::borrow(available_types) : Ref::steal(PyList_New(0));
  if (!types) return fail_at(name, line.store_types);
  if (set_attribute(self, s.text(Text::available_types), types.get()) < 0)
    return fail_at(name, line.store_types);
  types.reset();

  Ref msg = Ref::steal(
      compose_message(Fixed<Text::gpu_prefix>{}, gpu_type, Fixed<Text::gpu_not_available>{}));
  if (!msg) return fail_at(name, line.compose);

  // The message lists what the instance reports, which a subclass may decide.
  Ref stored = Ref::steal(get_attribute(self, s.text(Text::available_types)));
  if (!stored) return fail_at(name, line.read_types);
  int listed = truth_test(stored.get());
  stored.reset();
  if (listed < 0) return fail_at(name, line.read_types);
  if (listed) {
    Ref items = Ref::steal(get_attribute(self, s.text(Text::available_types)));
    if (!items || append_available_types(msg, items.get()) < 0)
      return fail_at(name, line.list_types);
  }
  if (call_inherited_init(function, self, msg.get()) < 0) return fail_at(name, line.initialise);
  Py_RETURN_NONE;
}

}  // namespace quorim::errors
