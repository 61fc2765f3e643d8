// The interpreter's mark of dictionaries whose keys are all exact str, read as the module
// calibrated it at its import, against the keys themselves, over dictionaries of many shapes. The
// program loads the module from its sources linked in, prints whether the import calibrated the
// mark and captured the base initialisers, then runs the Python code given as its argument, which
// binds `shapes` to a dict of names and dictionaries (or classes, for their own dictionaries), and
// prints a line for each: name, whether it carries the mark, whether its keys are all exact str.
#include "linked_module.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <Python.h>

#include <cstdio>

namespace {

using quorim::errors::Ref;
using quorim::errors::state;

bool only_exact_str_keys(PyObject* dict) {
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

int report(PyObject* name, PyObject* shape) {
  PyObject* dict = PyType_Check(shape)
                       ? quorim::errors::type_dictionary(reinterpret_cast<PyTypeObject*>(shape))
                       : shape;
  if (dict == nullptr || !PyDict_CheckExact(dict) || !PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "shape %R is neither a dict nor a class with one", name);
    return -1;
  }
  const char* text = PyUnicode_AsUTF8(name);
  if (text == nullptr) return -1;
  std::printf("%s\t%d\t%d\n", text, state().dict_keys_mark.only_exact_str_keys(dict),
              only_exact_str_keys(dict));
  return 0;
}

int run(const char* code) {
  Ref module = quorim::errors::embedded::load_module();
  if (!module) return -1;
  std::printf("dict_keys_marked\t%d\nbase_initialisers_usable\t%d\n", state().dict_keys_marked,
              state().base_initialisers_usable);
  Ref globals = Ref::steal(PyDict_New());
  if (!globals || PyDict_SetItemString(globals.get(), "errors", module.get()) < 0) return -1;
  Ref result = Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
  if (!result) return -1;
  PyObject* shapes = PyDict_GetItemString(globals.get(), "shapes");
  if (shapes == nullptr || !PyDict_Check(shapes)) {
    PyErr_SetString(PyExc_TypeError, "the code bound no dict to `shapes`");
    return -1;
  }
  Py_ssize_t position = 0;
  PyObject* name;
  PyObject* shape;
  while (PyDict_Next(shapes, &position, &name, &shape)) {
    if (report(name, shape) < 0) return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CODE\n", argv[0]);
    return 2;
  }
  Py_Initialize();
  int status = 0;
  if (run(argv[1]) < 0) {
    PyErr_Print();
    status = 1;
  }
  return Py_FinalizeEx() < 0 ? 1 : status;
}
