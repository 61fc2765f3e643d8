// The C-API differences between the CPython versions the module is built for, 3.10 to 3.15.
//
// Everything else in the module is written once against the API these versions share; the few
// calls whose form changed go through the wrappers below. Each wrapper behaves the same on every
// version: same results, same exceptions.
#pragma once

#include "ref.hpp"

#include <Python.h>
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

#include <cassert>
#include <cstddef>
#include <cstring>

#if PY_VERSION_HEX < 0x030A0000
#error "quorim.errors needs the headers of CPython 3.10 or newer"
#elif PY_VERSION_HEX >= 0x03100000
#error "quorim.errors supports CPython 3.10 to 3.15; these are the headers of a newer CPython"
#endif
// The module keeps its state under the interpreter's global lock (state.hpp); an interpreter
// built without one cannot run it yet.
#ifdef Py_GIL_DISABLED
#error "quorim.errors does not support free-threaded CPython builds yet"
#endif

namespace quorim::errors {

// The attribute `name` of `object` as a new reference in `result`: 1 when found, 0 with
// `result` null when the lookup raised AttributeError (cleared), -1 with the exception set.
inline int lookup_optional_attribute(PyObject* object, PyObject* name, PyObject** result) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(object, name, result);
#else
  // Only the import looks attributes up this way, so the AttributeError made and dropped here
  // costs nothing that counts.
  *result = PyObject_GetAttr(object, name);
  if (*result != nullptr) return 1;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
#endif
}

// An introspection-only code object: no bytecode, constants, names, free or cell variables, and
// `varnames` as its local names. 3.11 added the qualified name and the exception table to the
// constructor; 3.12 moved it into the unstable API.
inline PyObject* new_code_object(int argcount, int flags, PyObject* varnames, PyObject* filename,
                                 PyObject* name, PyObject* qualname, int first_line,
                                 PyObject* empty_bytes, PyObject* empty_tuple) noexcept {
  const int nlocals = static_cast<int>(PyTuple_GET_SIZE(varnames));
#if PY_VERSION_HEX >= 0x030C0000
  return reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
      argcount, 0, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
      empty_tuple, empty_tuple, filename, name, qualname, first_line, empty_bytes, empty_bytes));
#elif PY_VERSION_HEX >= 0x030B0000
  return reinterpret_cast<PyObject*>(PyCode_NewWithPosOnlyArgs(
      argcount, 0, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
      empty_tuple, empty_tuple, filename, name, qualname, first_line, empty_bytes, empty_bytes));
#else
  (void)qualname;
  return reinterpret_cast<PyObject*>(PyCode_NewWithPosOnlyArgs(
      argcount, 0, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
      empty_tuple, empty_tuple, filename, name, first_line, empty_bytes));
#endif
}

// A heap type made from `spec`. From 3.11 the interpreter can fail its copy of the spec's name
// without setting an exception; that failure is memory exhaustion, and is reported as such.
inline PyObject* new_heap_type(PyType_Spec* spec) noexcept {
  PyObject* type = PyType_FromSpec(spec);
#if PY_VERSION_HEX >= 0x030B0000
  if (type == nullptr && !PyErr_Occurred()) PyErr_NoMemory();
#endif
  return type;
}

// The exception currently set, taken out of the thread state so that calls which may fail can be
// made without losing it, and put back (or dropped) afterwards. From 3.12 an exception is one
// object; before, it is a (type, value, traceback) triple. Every use ends with one restore() (not
// counting those that keep a copy) or drop(): builds with assertions abort at the destruction of
// one that was not ended, and at a second end, which would release the references once more.
class SavedException {
public:
  SavedException() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    exception_ = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&type_, &exception_, &traceback_);
#endif
  }
  SavedException(const SavedException&) = delete;
  SavedException& operator=(const SavedException&) = delete;
  ~SavedException() { assert(ended_ && "a saved exception was neither restored nor dropped"); }

  // Sets the saved exception again, replacing any set since; the references go to the thread
  // state. `keep_copy` keeps references of its own too, so that it can be restored once more.
  void restore(bool keep_copy = false) noexcept {
    end(keep_copy);
#if PY_VERSION_HEX >= 0x030C0000
    if (keep_copy) Py_XINCREF(exception_);
    PyErr_SetRaisedException(exception_);
#else
    if (keep_copy) {
      Py_XINCREF(type_);
      Py_XINCREF(exception_);
      Py_XINCREF(traceback_);
    }
    PyErr_Restore(type_, exception_, traceback_);
#endif
  }

  // Releases the saved references without setting them.
  void drop() noexcept {
    end(false);
#if PY_VERSION_HEX < 0x030C0000
    Py_XDECREF(type_);
    Py_XDECREF(traceback_);
#endif
    Py_XDECREF(exception_);
  }

private:
  void end([[maybe_unused]] bool keep_copy) noexcept {
    assert(!ended_ && "a saved exception was ended twice");
#ifndef NDEBUG
    ended_ = !keep_copy;
#endif
  }

  PyObject* exception_ = nullptr;  // the exception instance (before 3.12 possibly not normalised)
#if PY_VERSION_HEX < 0x030C0000
  PyObject* type_ = nullptr;
  PyObject* traceback_ = nullptr;
#endif
#ifndef NDEBUG
  bool ended_ = false;
#endif
};

// Member types of a PyMemberDef: from 3.12 Python.h defines them, prefixed; before, the
// deprecated structmember.h does.
#if PY_VERSION_HEX >= 0x030C0000
inline constexpr int object_member = Py_T_OBJECT_EX;
inline constexpr int ssize_member = Py_T_PYSSIZET;
inline constexpr int read_only_member = Py_READONLY;
#else
inline constexpr int object_member = T_OBJECT_EX;
inline constexpr int ssize_member = T_PYSSIZET;
inline constexpr int read_only_member = READONLY;
#endif

// The args of an exception instance, or null when it has none; 3.12 made the getter public.
inline Ref exception_args(PyObject* exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyException_GetArgs(exception));
#else
  return Ref::borrow(reinterpret_cast<PyBaseExceptionObject*>(exception)->args);
#endif
}

// Makes a str piece ready to be read as one block of characters. Up to 3.11 a legacy string may
// hold only its wchar_t buffer until readied; from 3.12 every string is ready.
inline int ready_string(PyObject* text) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  (void)text;
  return 0;
#else
  return PyUnicode_READY(text);
#endif
}

// The attribute `name` of instances of `type` as the interpreter's slots find it: along the MRO,
// through the interpreter's attribute cache, running no descriptor. Borrowed, or null (no
// exception set). The same private call on every supported version; no public one looks a name
// up so (PyObject_GetAttr on the type runs the metaclass's lookup and descriptors).
inline PyObject* lookup_through_type(PyTypeObject* type, PyObject* name) noexcept {
  return _PyType_Lookup(type, name);
}

// The dictionary of `type`, as attribute lookups read it, borrowed from the type, which keeps it.
// From 3.12 the interpreter keeps the dictionaries of its static built-in types apart from the
// type object, where only PyType_GetDict finds them.
inline PyObject* type_dictionary(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return type->tp_dict;
  return Ref::steal(PyType_GetDict(type)).get();
#else
  return type->tp_dict;
#endif
}

// The interpreter's own mark of a dictionary whose keys are all exact str. Looking an exact str up
// in such a dictionary compares no key in a way that could call code of the program; in any other
// dictionary a key of another type whose hash happens to match is compared through its own
// equality. The mark is kept in the dictionary's keys object, whose layout is private; the part
// read here is the same in every supported version: from 3.11 the kind of the keys (general,
// exact str only, or split, which holds exact str only), in 3.10 the keys' lookup function, the
// general one being that of a dictionary with a key of another type. Reading every key instead
// costs about 230 instructions a dictionary (3.12), three dictionaries a construction.
class DictKeysMark {
public:
  // Learns the mark from dictionaries of known keys; false, with no exception set, when the
  // running interpreter's dictionaries do not carry it as expected.
  bool calibrate() noexcept {
    Ref general = Ref::steal(Py_BuildValue("{i:i}", 0, 0));
    Ref exact = Ref::steal(Py_BuildValue("{s:i}", "key", 0));
    if (!general || !exact) {
      PyErr_Clear();
      return false;
    }
#if PY_VERSION_HEX < 0x030B0000
    general_lookup_ = keys_field<void*>(general.get(), 2 * sizeof(Py_ssize_t));
#endif
    return !only_exact_str_keys(general.get()) && only_exact_str_keys(exact.get());
  }

  // Whether `dict`, an exact dict, carries the mark. False may also mean that it holds exact str
  // keys only, but was not marked so.
  [[nodiscard]] bool only_exact_str_keys(PyObject* dict) const noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    constexpr unsigned char general_kind = 0;
    return keys_field<unsigned char>(dict, sizeof(Py_ssize_t) + 2) != general_kind;
#else
    return keys_field<void*>(dict, 2 * sizeof(Py_ssize_t)) != general_lookup_;
#endif
  }

private:
  template <class Field>
  static Field keys_field(PyObject* dict, std::size_t offset) noexcept {
    const auto* keys =
        reinterpret_cast<const unsigned char*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    Field field;
    std::memcpy(&field, keys + offset, sizeof field);
    return field;
  }

#if PY_VERSION_HEX < 0x030B0000
  void* general_lookup_ = nullptr;
#endif
};

}  // namespace quorim::errors

// Module slots that tell the interpreter which interpreters may import the module. The module
// binds itself to the first interpreter that imports it and refuses the others with an error of
// its own, so subinterpreters that share the main GIL must reach its create step; one with a GIL
// of its own is refused by the interpreter before that (3.12), and a free-threaded build runs the
// module with its GIL enabled (3.13).
#if PY_VERSION_HEX >= 0x030D0000
#define QUORIM_INTERPRETER_SLOTS                                          \
  {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED}, \
      {Py_mod_gil, Py_MOD_GIL_USED},
#elif PY_VERSION_HEX >= 0x030C0000
#define QUORIM_INTERPRETER_SLOTS \
  {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
#else
#define QUORIM_INTERPRETER_SLOTS
#endif
