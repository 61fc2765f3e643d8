// The module loaded from the copy of its sources linked into an embedding program, and the
// exceptions it raises read back.
#pragma once

#include "ref.hpp"

#include <Python.h>

#include <utility>

extern "C" PyObject* PyInit_errors();

namespace quorim::errors::embedded {

// Loads the module through its create and exec steps, with a spec naming it "quorim.errors";
// null with the exception set when a step fails.
inline Ref load_module() {
  PyObject* definition = PyInit_errors();
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  if (!types) return Ref();
  Ref spec = Ref::steal(PyObject_CallMethod(types.get(), "SimpleNamespace", nullptr));
  Ref name = Ref::steal(PyUnicode_FromString("quorim.errors"));
  if (!spec || !name || PyObject_SetAttrString(spec.get(), "name", name.get()) < 0) return Ref();
  Ref module =
      Ref::steal(PyModule_FromDefAndSpec(reinterpret_cast<PyModuleDef*>(definition), spec.get()));
  if (!module || PyModule_ExecDef(module.get(), reinterpret_cast<PyModuleDef*>(definition)) < 0)
    return Ref();
  return module;
}

// The exception just raised, normalised, with its traceback attached. From 3.12 the interpreter
// holds it as one object; before, as a (type, value, traceback) triple.
inline Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref held_type = Ref::steal(type), held_traceback = Ref::steal(traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  return Ref::steal(value);
#endif
}

// (function name, line) of each entry of the traceback, outermost first. The line is read as the
// attribute: from 3.11 on, the interpreter may leave the entry's field unset until it is read.
inline Ref traceback_entries(PyObject* exception) {
  Ref entries = Ref::steal(PyList_New(0));
  if (!entries) return Ref();
  for (Ref tb = Ref::steal(PyException_GetTraceback(exception)); tb && tb.get() != Py_None;
       tb = Ref::steal(PyObject_GetAttrString(tb.get(), "tb_next"))) {
    Ref frame = Ref::steal(PyObject_GetAttrString(tb.get(), "tb_frame"));
    if (!frame) return Ref();
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(
        PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.get()))));
    Ref name = Ref::steal(PyObject_GetAttrString(code.get(), "co_name"));
    Ref line = Ref::steal(PyObject_GetAttrString(tb.get(), "tb_lineno"));
    Ref pair = Ref::steal(name && line ? PyTuple_Pack(2, name.get(), line.get()) : nullptr);
    if (!pair || PyList_Append(entries.get(), pair.get()) < 0) return Ref();
  }
  return PyErr_Occurred() ? Ref() : std::move(entries);
}

}  // namespace quorim::errors::embedded
