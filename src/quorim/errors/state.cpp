// The process-wide module state, renewed for each runtime, and the making of its text constants.
#include "state.hpp"

#include <new>

namespace quorim::errors {

constinit NeverDestroyed<ModuleState> module_state;

void start_fresh_state() noexcept {
  // The old members are not destroyed: their references are abandoned, not released.
  new (&module_state.value) ModuleState();
}

int make_text_constants() noexcept {
  ModuleState& s = state();
  for (std::size_t i = 0; i < text_count; ++i) {
    std::string_view value = text_table[i].value;
    PyObject* text =
        PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
    if (text == nullptr) return -1;
    PyUnicode_InternInPlace(&text);
    // Interning gives up silently when its table cannot grow; the names must be interned.
    if (!PyUnicode_CHECK_INTERNED(text)) {
      Py_DECREF(text);
      PyErr_NoMemory();
      return -1;
    }
    s.texts[i] = Ref::steal(text);
  }
  s.default_retry_after = Ref::steal(PyLong_FromLong(60));
  return s.default_retry_after ? 0 : -1;
}

}  // namespace quorim::errors
