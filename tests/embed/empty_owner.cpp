// Calls each constructor body through a constructor function whose owning class was never set,
// which no Python code can make: the module's sources are linked into this embedding program.
// Prints one line per case: the exception, its message, the attributes already stored and the
// traceback entries in "quorim/errors.py".
#include "binder.hpp"
#include "constructor_function.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <Python.h>
#include <frameobject.h>

#include <cstdio>

extern "C" PyObject* PyInit_errors();

namespace {

using quorim::errors::Ref;

// Loads the module from the copy linked into this program.
Ref load_module() {
  PyObject* definition = PyInit_errors();
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  Ref spec = Ref::steal(PyObject_CallMethod(types.get(), "SimpleNamespace", nullptr));
  Ref name = Ref::steal(PyUnicode_FromString("quorim.errors"));
  if (!spec || !name || PyObject_SetAttrString(spec.get(), "name", name.get()) < 0) return Ref();
  Ref module =
      Ref::steal(PyModule_FromDefAndSpec(reinterpret_cast<PyModuleDef*>(definition), spec.get()));
  if (!module || PyModule_ExecDef(module.get(), reinterpret_cast<PyModuleDef*>(definition)) < 0)
    return Ref();
  return module;
}

int report(PyObject* module, std::size_t index, const char* class_name, PyObject* arguments) {
  const quorim::errors::ModuleState& s = quorim::errors::state();
  PyObject* cls = PyObject_GetAttrString(module, class_name);
  Ref owned_class = Ref::steal(cls);
  Ref function = Ref::steal(quorim::errors::new_constructor_function(
      quorim::errors::constructor_definition(index), s.text(quorim::errors::Text::__init__),
      s.text(quorim::errors::Text::module_name), s.module_dict.get(), s.codes[index].get()));
  Ref instance = Ref::steal(PyObject_CallMethod(cls, "__new__", "O", cls));
  if (!function || !instance) return -1;
  Ref call_arguments = Ref::steal(PySequence_Tuple(arguments));
  Ref full = Ref::steal(PyTuple_New(PyTuple_GET_SIZE(call_arguments.get()) + 1));
  PyTuple_SET_ITEM(full.get(), 0, Py_NewRef(instance.get()));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(call_arguments.get()); ++i)
    PyTuple_SET_ITEM(full.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(call_arguments.get(), i)));
  Ref result = Ref::steal(PyObject_Call(function.get(), full.get(), nullptr));
  if (result) {
    std::printf("%s: no error\n", class_name);
    return 0;
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref held_type = Ref::steal(type), held_value = Ref::steal(value), held_tb = Ref::steal(traceback);
  Ref entries = Ref::steal(PyList_New(0));
  for (PyObject* tb = traceback; tb != nullptr && tb != Py_None;
       tb = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(tb)->tb_next)) {
    auto* entry = reinterpret_cast<PyTracebackObject*>(tb);
    Ref pair =
        Ref::steal(Py_BuildValue("(Oi)", entry->tb_frame->f_code->co_name, entry->tb_lineno));
    PyList_Append(entries.get(), pair.get());
  }
  Ref dict = Ref::steal(PyObject_GetAttrString(instance.get(), "__dict__"));
  Ref keys = Ref::steal(PySequence_List(dict.get()));
  Ref line = Ref::steal(PyUnicode_FromFormat("%s: %s %S %R %R", class_name,
                                             reinterpret_cast<PyTypeObject*>(type)->tp_name, value,
                                             keys.get(), entries.get()));
  std::printf("%s\n", PyUnicode_AsUTF8(line.get()));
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
  int status = run_cases();
  return Py_FinalizeEx() < 0 ? 1 : status;
}
