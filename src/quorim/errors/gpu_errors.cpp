// The body of GPUUnavailableError.
#include "bodies.hpp"
#include "class_table.hpp"
#include "exceptions.hpp"
#include "inherited_init.hpp"
#include "support.hpp"
#include "traceback.hpp"

namespace quorim::errors {
namespace {

// Appends `text` to the message, resizing it in place when the body is its only holder and the
// widths allow it, else replacing it with a new concatenation. Both give the same text.
int append_to_message(Ref& message, PyObject* text) noexcept {
  Py_ssize_t old_length = PyUnicode_GET_LENGTH(message.get());
  Py_ssize_t text_length = PyUnicode_GET_LENGTH(text);
  if (old_length > PY_SSIZE_T_MAX - text_length) {
    raise_error(PyExc_OverflowError, "strings are too large to concat");
    return -1;
  }
  PyObject* target = message.get();
  bool in_place = Py_REFCNT(target) == 1 && PyUnicode_CheckExact(target) &&
                  !PyUnicode_CHECK_INTERNED(target) && PyUnicode_CheckExact(text) &&
                  PyUnicode_KIND(text) <= PyUnicode_KIND(target) &&
                  !(PyUnicode_IS_ASCII(target) && !PyUnicode_IS_ASCII(text));
  if (!in_place) {
    Ref joined = Ref::steal(PyUnicode_Concat(target, text));
    if (!joined) return -1;
    message = std::move(joined);
    return 0;
  }
  // The resize may move the string; on failure it leaves the old one valid and still ours.
  target = message.release();
  int status = PyUnicode_Resize(&target, old_length + text_length);
  message = Ref::steal(target);
  if (status < 0) return -1;
  return PyUnicode_CopyCharacters(target, old_length, text, 0, text_length) < 0 ? -1 : 0;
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
    if (!items) return fail_at(name, list_types);
    Ref joined = Ref::steal(PyUnicode_Join(s.text(Text::list_separator), items.get()));
    if (!joined) return fail_at(name, list_types);
    Ref tail = Ref::steal(PyUnicode_Concat(s.text(Text::gpu_available), joined.get()));
    if (!tail) return fail_at(name, list_types);
    if (append_to_message(msg, tail.get()) < 0) return fail_at(name, list_types);
  }
  if (call_inherited_init(function, self, msg.get()) < 0) return fail_at(name, initialise);
  Py_RETURN_NONE;
}

}  // namespace quorim::errors
