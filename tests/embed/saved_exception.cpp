// The check that every saved exception is ended, active in this program, which is built with
// assertions. `saved_exception HOW` saves a ValueError and ends the saved exception as HOW says
// (or does not), then prints the exception set afterwards; one not ended, or ended twice, aborts.
// `saved_exception module` runs the module's own uses: a failed import, which takes its registry
// entry back with the failure held aside, and failing calls, whose traceback entries are added so;
// it prints each failure and its entries in "quorim/errors.py".
#include "linked_module.hpp"
#include "python_versions.hpp"
#include "ref.hpp"

#include <Python.h>

#include <cstdio>
#include <cstring>

namespace {

using quorim::errors::Ref;
using quorim::errors::SavedException;
using quorim::errors::embedded::load_module;
using quorim::errors::embedded::take_exception;
using quorim::errors::embedded::traceback_entries;

struct Ending {
  const char* name;
  void (*end)(SavedException&);
};

constexpr Ending endings[] = {
    {"restore", [](SavedException& saved) { saved.restore(); }},
    {"drop", [](SavedException& saved) { saved.drop(); }},
    {"copy-restore",
     [](SavedException& saved) {
       saved.restore(/*keep_copy=*/true);
       PyErr_Clear();
       saved.restore();
     }},
    {"copy-drop",
     [](SavedException& saved) {
       saved.restore(/*keep_copy=*/true);
       saved.drop();
     }},
    {"unended", [](SavedException&) {}},
    {"copy-only", [](SavedException& saved) { saved.restore(/*keep_copy=*/true); }},
    {"restore-restore",
     [](SavedException& saved) {
       saved.restore();
       saved.restore();
     }},
    {"restore-drop",
     [](SavedException& saved) {
       saved.restore();
       saved.drop();
     }},
};

int save_and_end(const Ending& ending) {
  PyErr_SetString(PyExc_ValueError, "saved");
  {
    SavedException saved;
    ending.end(saved);
  }
  PyObject* set = PyErr_Occurred();
  std::printf("%s: %s set\n", ending.name, set == nullptr ? "nothing" : PyExceptionClass_Name(set));
  PyErr_Clear();
  return 0;
}

// Prints the exception just raised and its entries; -1 when none was raised or it cannot be read.
int report_failure() {
  Ref exception = take_exception();
  if (!exception) return -1;
  Ref entries = traceback_entries(exception.get());
  if (!entries) return -1;
  Ref line = Ref::steal(PyUnicode_FromFormat("%s: %S %R", Py_TYPE(exception.get())->tp_name,
                                             exception.get(), entries.get()));
  const char* text = line ? PyUnicode_AsUTF8(line.get()) : nullptr;
  if (text == nullptr) return -1;
  std::printf("%s\n", text);
  return 0;
}

int run_module_uses() {
  // Loading imports types, which the import system's own code would need super for (from 3.12).
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  Ref builtins = Ref::steal(types ? PyImport_ImportModule("builtins") : nullptr);
  Ref super = Ref::steal(builtins ? PyObject_GetAttrString(builtins.get(), "super") : nullptr);
  if (!super || PyObject_DelAttrString(builtins.get(), "super") < 0) return -1;
  Ref failed = load_module();
  if (PyObject_SetAttrString(builtins.get(), "super", super.get()) < 0) return -1;
  if (failed) {
    std::printf("imported without super\n");
    return 0;
  }
  if (report_failure() < 0) return -1;
  Ref module = load_module();
  Ref cls = Ref::steal(module ? PyObject_GetAttrString(module.get(), "JobFailedError") : nullptr);
  if (!cls) return -1;
  // The second failure at the line finds the code object the first made.
  for (int call = 0; call < 2; ++call) {
    Ref result = Ref::steal(PyObject_CallNoArgs(cls.get()));
    if (result) {
      std::printf("JobFailedError() returned\n");
    } else if (report_failure() < 0) {
      return -1;
    }
  }
  return 0;
}

int run(const char* how) {
  if (std::strcmp(how, "module") == 0) return run_module_uses();
  for (const Ending& ending : endings) {
    if (std::strcmp(how, ending.name) == 0) return save_and_end(ending);
  }
  std::fprintf(stderr, "unknown way: %s\n", how);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s module|HOW\n", argv[0]);
    return 2;
  }
  Py_Initialize();
  int status = run(argv[1]);
  if (status < 0) {
    PyErr_Print();
    status = 1;
  }
  return Py_FinalizeEx() < 0 ? 1 : status;
}
