// Runs the Python code given as its argument in two runtimes, one after the other: each starts the
// interpreter, runs the code in its __main__ and finalises it. Prints a line for each runtime that
// ran the code; exits with 1, the traceback printed, at the first that raised.
#include "ref.hpp"

#include <Python.h>

#include <cstdio>

namespace {

using quorim::errors::Ref;

int run(const char* code) {
  PyObject* main_module = PyImport_AddModule("__main__");
  if (main_module == nullptr) return -1;
  PyObject* globals = PyModule_GetDict(main_module);
  Ref result = Ref::steal(PyRun_String(code, Py_file_input, globals, globals));
  return result ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CODE\n", argv[0]);
    return 2;
  }
  for (int runtime = 1; runtime <= 2; ++runtime) {
    Py_Initialize();
    if (run(argv[1]) < 0) {
      std::printf("runtime %d raised\n", runtime);
      std::fflush(stdout);
      PyErr_Print();
      Py_FinalizeEx();
      return 1;
    }
    if (Py_FinalizeEx() < 0) return 1;
    std::printf("runtime %d ran the code\n", runtime);
  }
  return 0;
}
