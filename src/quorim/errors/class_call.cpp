// The class call of the five parameterised classes.
//
// The interpreter calls one of these classes through type's call: the new slot the class inherits
// (BaseException's) makes the instance from the arguments as a tuple, then the class's init slot
// runs. type gives a class with an __init__ of its own the generic init slot, which looks __init__
// up, calls the constructor function found there with the instance in front of the arguments
// (turning a keyword dictionary into a names tuple on the way) and checks that it returned None.
// The init slot installed here makes that call itself, straight into the binder, whenever
// __init__ resolves to the class's constructor function and the keywords are plain; otherwise it
// hands over to the generic slot. The interpreter replaces the slot by its own when __init__
// changes in the class or a base, or the bases change; the slot checks the resolution itself
// anyway, under the class's version stamp, since a dictionary can change without that.
//
// Called by vector call, the interpreter packs the arguments into a tuple, and the keywords into a
// dictionary, for type's call. A vectorcall entry on the class skips the dictionary and type's
// call, but it is also what a call with an argument tuple of the caller's reaches, and it cannot
// give the new slot that very tuple as args: a difference that code of the program could see in
// the instance before its args are replaced. So the entry is set only while no code of the
// program can run with the instance before that (the class "quiet"), and only where the
// interpreter reports changes of the class (type watchers): a change takes the entry away before
// any call can see it, and the init slot sets it again once the class is found quiet anew. What
// the watcher cannot catch is a change made in the middle of a call by code the binding runs (an
// argument's __index__): a hook installed so would see args equal to the caller's tuple, not that
// very tuple.
#include "class_call.hpp"

#include "binder.hpp"
#include "class_table.hpp"
#include "constructor_function.hpp"
#include "inherited_init.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"
#include "support.hpp"
#include "version_tags.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace quorim::errors {
namespace {

// One parameterised class. The references are strong, kept for the life of the process.
struct ClassCall {
  PyTypeObject* cls = nullptr;
  PyObject* function = nullptr;         // the constructor function the class was built with
  initproc interpreter_init = nullptr;  // the class's init slot as type made it
  newfunc interpreter_new = nullptr;    // the class's new slot as type made it
  initproc init_entry = nullptr;
  vectorcallfunc vectorcall_entry = nullptr;
  VersionStamp init_resolved;  // when __init__ last resolved to `function`
  VersionStamp examined;       // when the class was last examined for quietness
  VersionStamp quiet;          // when it was last found quiet
  bool watched = false;        // the interpreter reports changes of the class
};

constinit std::array<ClassCall, constructor_count> class_calls{};
constinit int watcher = -1;

// Whether __init__ of instances of `type` is the constructor function, as the generic init slot
// would find it: the class's own dictionary comes first in its MRO.
bool init_is_function(ClassCall& call, PyTypeObject* type) noexcept {
  if (type != call.cls) return false;
  const VersionStamp now = version_stamp(type);
  if (call.init_resolved.matches(now)) return true;
  // With exact str keys only, as in every dictionary of a class that attribute assignment alone
  // has changed, the lookup runs no code of the program.
  PyObject* name = state().text(Text::__init__);
  if (!has_only_exact_str_keys(type->tp_dict) ||
      PyDict_GetItemWithError(type->tp_dict, name) != call.function)
    return false;
  // The lookup through the type finds the same first and gives the type a version tag, where it
  // has none, for the stamp.
  (void)_PyType_Lookup(type, name);
  call.init_resolved = version_stamp(type);
  return true;
}

// Whether no code of the program can run with an instance of the class between its making and
// the replacement of its args: the class is called by type and makes instances by the new slot
// it was built with; __init__ is its constructor function; the attributes the body stores and
// reads meet no descriptor and the generic attribute routines; the inherited-constructor call is
// the base initialiser's, called directly; and a dropped instance has no finaliser. A class whose
// MRO holds a dictionary with keys other than exact str is never quiet: the lookups here would
// compare with them.
bool is_quiet(ClassCall& call, std::size_t index) noexcept {
  PyTypeObject* type = call.cls;
  PyObject* owner = owning_class(call.function);
  if (Py_TYPE(type) != &PyType_Type || owner == nullptr || type->tp_new != call.interpreter_new ||
      type->tp_new != reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_new ||
      type->tp_init != call.init_entry || type->tp_setattro != PyObject_GenericSetAttr ||
      type->tp_getattro != PyObject_GenericGetAttr || type->tp_finalize != nullptr ||
      type->tp_del != nullptr || !init_is_function(call, type))
    return false;
  PyObject* mro = type->tp_mro;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE) && !has_only_exact_str_keys(base->tp_dict))
      return false;
  }
  const ConstructorRow& row = constructor_table[index];
  for (std::size_t i = 1; i < row.parameter_count; ++i) {
    if (_PyType_Lookup(type, state().text(row.parameters[i].name)) != nullptr) return false;
  }
  return calls_base_initialiser(owner, type);
}

// Sets the vectorcall entry again once the class is quiet at a version stamp the interpreter
// will report the end of.
void refresh_vectorcall(ClassCall& call, std::size_t index) noexcept {
  PyTypeObject* type = call.cls;
  if (!call.watched || type->tp_vectorcall != nullptr) return;
  const VersionStamp now = version_stamp(type);
  if (now.tag == 0 || call.examined.matches(now)) return;
  call.examined = now;
  if (!is_quiet(call, index)) return;
  call.quiet = now;
  type->tp_vectorcall = call.vectorcall_entry;
}

// A change of a watched class or of a class it derives from: its class call is the
// interpreter's from now on, until the init slot finds it quiet again.
int class_changed(PyTypeObject* type) noexcept {
  type->tp_vectorcall = nullptr;
  return 0;
}

template <std::size_t Index>
int init_entry(PyObject* instance, PyObject* args, PyObject* kwds) noexcept {
  ClassCall& call = class_calls[Index];
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  // Too many arguments, keywords that are not all exact str and every other __init__ take the
  // generic slot, which reports them as the general road does.
  if (static_cast<std::size_t>(count) >= constructor_table[Index].maximum() ||
      (kwds != nullptr && !has_only_exact_str_keys(kwds)) ||
      !init_is_function(call, Py_TYPE(instance)))
    return call.interpreter_init(instance, args, kwds);
  refresh_vectorcall(call, Index);
  PyObject* stack[max_parameters] = {instance};
  for (Py_ssize_t i = 0; i < count; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
  // What the generic slot's call of the constructor function does, its recursion check included.
  if (Py_EnterRecursiveCall(call_recursion_context)) return -1;
  Ref result = Ref::steal(dictionary_binder(Index)(call.function, stack, count + 1, kwds));
  Py_LeaveRecursiveCall();
  return result ? 0 : -1;
}

// Whether keyword names are exact str and all different, as the names a call written in Python
// passes: then a dictionary made of them would hold every one under its own name.
bool names_are_plain(PyObject* kwnames) noexcept {
  if (kwnames == nullptr) return true;
  const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    if (!PyUnicode_CheckExact(name)) return false;
    for (Py_ssize_t j = 0; j < i; ++j) {
      PyObject* other = PyTuple_GET_ITEM(kwnames, j);
      if (name == other) return false;
      if (!(PyUnicode_CHECK_INTERNED(name) && PyUnicode_CHECK_INTERNED(other)) &&
          PyUnicode_Compare(name, other) == 0)
        return false;
    }
  }
  return true;
}

PyObject* tuple_of(PyObject* const* items, Py_ssize_t count) noexcept {
  PyObject* tuple = PyTuple_New(count);
  if (tuple == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(items[i]));
  return tuple;
}

// What the interpreter does for a vector call of a class without a vectorcall entry: the
// arguments as a tuple, the keywords as a dictionary, and type's call under the recursion check.
PyObject* interpreter_class_call(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) noexcept {
  Ref tuple = Ref::steal(tuple_of(args, nargs));
  if (!tuple) return nullptr;
  Ref keywords;
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
    keywords = Ref::steal(PyDict_New());
    if (!keywords) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
      if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
        return nullptr;
    }
  }
  if (Py_EnterRecursiveCall(call_recursion_context)) return nullptr;
  PyObject* result = Py_TYPE(cls)->tp_call(cls, tuple.get(), keywords.get());
  Py_LeaveRecursiveCall();
  return result;
}

template <std::size_t Index>
PyObject* vectorcall_entry(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                           PyObject* kwnames) noexcept {
  ClassCall& call = class_calls[Index];
  auto* type = reinterpret_cast<PyTypeObject*>(callable);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  // The quiet stamp still matching is what the entry relies on: the interpreter takes the entry
  // away at any change, and this check would catch one it did not report.
  if (type != call.cls || !call.quiet.matches(version_stamp(type)) ||
      static_cast<std::size_t>(nargs + keywords) >= max_parameters || !names_are_plain(kwnames))
    return interpreter_class_call(callable, args, nargs, kwnames);
  // The interpreter's generic call, type's call and the init slot, the dictionary left out.
  Ref tuple = Ref::steal(tuple_of(args, nargs));
  if (!tuple) return nullptr;
  if (Py_EnterRecursiveCall(call_recursion_context)) return nullptr;
  // BaseException's new slot takes no keywords, and makes an instance of exactly `type`.
  Ref instance = Ref::steal(call.interpreter_new(type, tuple.get(), nullptr));
  if (instance) {
    PyObject* stack[max_parameters] = {instance.get()};
    for (Py_ssize_t i = 0; i < nargs + keywords; ++i) stack[i + 1] = args[i];
    Ref result = Ref::steal(call_constructor_function(call.function, stack, nargs + 1, kwnames));
    if (!result) instance.reset();
  }
  Py_LeaveRecursiveCall();
  return instance.release();
}

template <std::size_t... Index>
void set_entries(std::index_sequence<Index...>) noexcept {
  ((class_calls[Index].init_entry = &init_entry<Index>,
    class_calls[Index].vectorcall_entry = &vectorcall_entry<Index>),
   ...);
}

void install(std::size_t index, PyObject* cls) noexcept {
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  PyObject* function = PyDict_GetItemWithError(type->tp_dict, state().text(Text::__init__));
  if (function == nullptr || !is_constructor_function(function)) {
    PyErr_Clear();
    return;
  }
  ClassCall& call = class_calls[index];
  Py_XSETREF(call.cls, reinterpret_cast<PyTypeObject*>(Py_NewRef(cls)));
  Py_XSETREF(call.function, Py_NewRef(function));
  call.interpreter_init = type->tp_init;
  call.interpreter_new = type->tp_new;
  call.init_resolved = {};
  call.examined = {};
  call.quiet = {};
  type->tp_init = call.init_entry;
  call.watched = watch_type(watcher, cls);
  refresh_vectorcall(call, index);
}

}  // namespace

void install_class_calls(const ParameterisedClasses& classes) noexcept {
  // Not a discarded branch: the build without shortcuts still compiles the entries.
  if (!take_shortcuts) return;
  set_entries(std::make_index_sequence<constructor_count>{});
  if (watcher < 0) watcher = add_type_watcher(class_changed);
  for (std::size_t i = 0; i < constructor_count; ++i) install(i, classes[i].get());
}

}  // namespace quorim::errors
