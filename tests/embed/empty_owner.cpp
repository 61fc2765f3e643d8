// Calls each constructor body through a constructor function whose owning class was never set,
// which no Python code can make: the module's sources are linked into this embedding program.
// Prints one line per case: the exception, its message, the attributes already stored and the
// traceback entries in "quorim/errors.py".
#include "constructor_function.hpp"
#include "linked_module.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <Python.h>

#include <cstdio>

namespace {

using quorim::errors::Ref;
using quorim::errors::embedded::load_module;
using quorim::errors::embedded::take_exception;
using quorim::errors::embedded::traceback_entries;

// Returns 0 once a line is printed, even when the call raises nothing, and -1 when a step around
// the call fails.
int report(PyObject* module, std::size_t index, const char* class_name, PyObject* arguments) {
  const quorim::errors::ModuleState& s = quorim::errors::state();
  Ref owned_class = Ref::steal(PyObject_GetAttrString(module, class_name));
  if (!owned_class) return -1;
  PyObject* cls = owned_class.get();
  // A new function is made rather than taking the class's own __init__, because nothing here gives
  // this one an owning class. The same index goes to the function and selects its code object.
  Ref function = Ref::steal(quorim::errors::new_constructor_function(
      index, s.text(quorim::errors::Text::__init__), s.text(quorim::errors::Text::module_name),
      s.module_dict.get(), s.codes[index].get()));
  // Calling __new__ alone leaves __init__ unrun, so the instance's __dict__ later shows what the
  // call below stored before it failed.
  Ref instance = Ref::steal(PyObject_CallMethod(cls, "__new__", "O", cls));
  if (!function || !instance) return -1;
  Ref call_arguments = Ref::steal(PySequence_Tuple(arguments));
  if (!call_arguments) return -1;
  Ref full = Ref::steal(PyTuple_New(PyTuple_GET_SIZE(call_arguments.get()) + 1));
  if (!full) return -1;
  // PyTuple_SET_ITEM steals a reference, hence the new ones. The instance goes first as self:
  // ('j', 'm') becomes (instance, 'j', 'm').
  PyTuple_SET_ITEM(full.get(), 0, Py_NewRef(instance.get()));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(call_arguments.get()); ++i)
    PyTuple_SET_ITEM(full.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(call_arguments.get(), i)));
  Ref result = Ref::steal(PyObject_Call(function.get(), full.get(), nullptr));
  if (result) {
    std::printf("%s: no error\n", class_name);
    return 0;
  }
  // Taking the exception also clears the error indicator, so the Python calls below start with no
  // exception set.
  Ref exception = take_exception();
  if (!exception) return -1;
  Ref entries = traceback_entries(exception.get());
  Ref dict = Ref::steal(PyObject_GetAttrString(instance.get(), "__dict__"));
  Ref keys = Ref::steal(dict ? PySequence_List(dict.get()) : nullptr);
  if (!entries || !keys) return -1;
  Ref line = Ref::steal(PyUnicode_FromFormat("%s: %s %S %R %R", class_name,
                                             Py_TYPE(exception.get())->tp_name, exception.get(),
                                             keys.get(), entries.get()));
  const char* text = line ? PyUnicode_AsUTF8(line.get()) : nullptr;
  if (text == nullptr) return -1;
  std::printf("%s\n", text);
  return 0;
}

int run_cases() {
  Ref module = load_module();
  if (!module) {
    PyErr_Print();
    return 1;
  }
  struct Case {
    std::size_t index;
    const char* class_name;
    const char* arguments;
  } cases[] = {
      {0, "JobFailedError", "('j', 'm')"},
      {1, "JobTimeoutError", "('j', 5)"},
      {2, "RateLimitError", "(7,)"},
      {2, "RateLimitError", "(None,)"},
      {3, "InsufficientCreditsError", "(1.5, 2)"},
      {4, "GPUUnavailableError", "('H100', ['A100'])"},
  };
  Ref globals = Ref::steal(PyDict_New());
  for (const Case& c : cases) {
    Ref arguments =
        Ref::steal(PyRun_String(c.arguments, Py_eval_input, globals.get(), globals.get()));
    if (!arguments || report(module.get(), c.index, c.class_name, arguments.get()) < 0) {
      PyErr_Print();
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main() {
  Py_Initialize();
  // The references held in run_cases are released when it returns, before the interpreter is
  // finalised.
  int status = run_cases();
  return Py_FinalizeEx() < 0 ? 1 : status;
}
