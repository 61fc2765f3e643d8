// The exception hierarchy: each class made with the semantics of a class statement.
#include "classes.hpp"

#include "class_table.hpp"
#include "constructor_function.hpp"
#include "exceptions.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <type_traits>

namespace quorim::errors {
namespace {

// A vector call with the arguments given, no keywords. The array is sized by the arguments, with
// one free slot in front, so that a bound callee can borrow it.
template <class... Arguments>
PyObject* call_with(PyObject* callable, Arguments... arguments) noexcept {
  static_assert((std::is_same_v<Arguments, PyObject*> && ...), "arguments are objects");
  PyObject* stack[] = {nullptr, arguments...};
  return PyObject_Vectorcall(callable, stack + 1,
                             sizeof...(Arguments) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// The object bound to `name` in the module namespace, else the built-in of that name.
PyObject* lookup_module_global(PyObject* name) noexcept {
  const ModuleState& s = state();
  // An interned name carries its hash, which the lookup uses.
  PyObject* found = PyDict_GetItemWithError(s.module_dict.get(), name);
  if (found != nullptr) return Py_NewRef(found);
  // A failed lookup (a key's own comparison raising) fails the class, as a name lookup would.
  if (PyErr_Occurred()) return nullptr;
  PyObject* builtin = nullptr;
  int status = lookup_optional_attribute(s.builtins.get(), name, &builtin);
  if (status < 0) return nullptr;
  if (status == 0) return raise_error(PyExc_NameError, "name '%U' is not defined", name);
  return builtin;
}

// PEP 560: entries that are not classes may stand for other bases through __mro_entries__. The
// declared tuple itself comes back when nothing is replaced.
PyObject* resolve_bases(PyObject* declared) noexcept {
  Ref resolved;  // a list, started at the first replacement
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(declared); ++i) {
    PyObject* entry = PyTuple_GET_ITEM(declared, i);
    Ref mro_entries;
    if (!PyType_Check(entry)) {
      PyObject* method = nullptr;
      if (lookup_optional_attribute(entry, state().text(Text::__mro_entries__), &method) < 0)
        return nullptr;
      mro_entries = Ref::steal(method);
    }
    if (!mro_entries) {
      if (resolved && PyList_Append(resolved.get(), entry) < 0) return nullptr;
      continue;
    }
    Ref replacement = Ref::steal(call_with(mro_entries.get(), declared));
    if (!replacement) return nullptr;
    if (!PyTuple_Check(replacement.get())) {
      return raise_error(PyExc_TypeError, "__mro_entries__ must return a tuple");
    }
    if (!resolved) {
      resolved = Ref::steal(PyTuple_GetSlice(declared, 0, i));
      if (resolved) resolved = Ref::steal(PySequence_List(resolved.get()));
      if (!resolved) return nullptr;
    }
    Py_ssize_t end = PyList_GET_SIZE(resolved.get());
    if (PyList_SetSlice(resolved.get(), end, end, replacement.get()) < 0) return nullptr;
  }
  if (!resolved) return Py_NewRef(declared);
  return PyList_AsTuple(resolved.get());
}

// The most derived metaclass of the bases; `type` when there are none.
PyObject* calculate_metaclass(PyObject* bases) noexcept {
  PyTypeObject* winner = nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
    PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
    // The winner moves only towards a subclass. With metaclasses type and then M derived from
    // type, M takes over; in the opposite order M stays. Two metaclasses where neither derives
    // from the other have no valid winner and raise the conflict below.
    if (winner == nullptr || PyType_IsSubtype(candidate, winner)) {
      winner = candidate;
    } else if (!PyType_IsSubtype(winner, candidate)) {
      return raise_error(PyExc_TypeError,
                         "metaclass conflict: the metaclass of a derived class must be a "
                         "(non-strict) subclass of the metaclasses of all its bases");
    }
  }
  return Py_NewRef(winner != nullptr ? reinterpret_cast<PyObject*>(winner)
                                     : reinterpret_cast<PyObject*>(&PyType_Type));
}

// PEP 3115: the namespace from the metaclass's __prepare__, with the module and qualified name.
PyObject* prepare_class_namespace(PyObject* metaclass, PyObject* bases, PyObject* name,
                                  PyObject* qualname, PyObject* module_name) noexcept {
  const ModuleState& s = state();
  PyObject* prepare = nullptr;
  if (lookup_optional_attribute(metaclass, s.text(Text::__prepare__), &prepare) < 0) return nullptr;
  Ref prepare_method = Ref::steal(prepare);
  Ref namespace_ =
      Ref::steal(prepare_method ? call_with(prepare_method.get(), name, bases) : PyDict_New());
  if (!namespace_) return nullptr;
  if (PyObject_SetItem(namespace_.get(), s.text(Text::__module__), module_name) < 0 ||
      PyObject_SetItem(namespace_.get(), s.text(Text::__qualname__), qualname) < 0)
    return nullptr;
  return namespace_.release();
}

PyObject* create_class(PyObject* metaclass, PyObject* name, PyObject* bases,
                       PyObject* namespace_) noexcept {
  return call_with(metaclass, name, bases, namespace_);
}

// Returns a borrowed tuple held by the module state. Null means that the constructor has no
// defaults; it is not an error and sets no exception.
PyObject* defaults_tuple(Default fallback) noexcept {
  const ModuleState& s = state();
  switch (fallback) {
    case Default::empty_str:
      return s.job_failed_defaults.get();
    case Default::retry_after:
      return s.rate_limit_defaults.get();
    case Default::none:
      return s.gpu_unavailable_defaults.get();
    case Default::required:
      break;
  }
  return nullptr;
}

// Makes constructor `index`, records it in `functions` for its owning class, and stores it in
// the class namespace as __init__.
int add_constructor(std::size_t index, PyObject* namespace_, PyObject* functions) noexcept {
  const ModuleState& s = state();
  const ConstructorRow& row = constructor_table[index];
  Ref annotations = Ref::steal(PyDict_New());
  if (!annotations) return -1;
  // Counting starts at 1 because `self` has no annotation. For constructor 0 the dictionary gets
  // job_id, message and logs.
  for (std::size_t i = 1; i < row.parameter_count; ++i) {
    const Parameter& parameter = row.parameters[i];
    if (PyDict_SetItem(annotations.get(), s.text(parameter.name), s.text(parameter.annotation)) < 0)
      return -1;
  }
  // The function type and the code object at this index must already be in the module state,
  // because new_constructor_function uses both at once.
  Ref function =
      Ref::steal(new_constructor_function(index, s.text(row.qualname), s.text(Text::module_name),
                                          s.module_dict.get(), s.codes[index].get()));
  // The list keeps the function reachable for bind_class_cell, whatever the metaclass does with
  // the namespace.
  if (!function || PyList_Append(functions, function.get()) < 0) return -1;
  // JobTimeoutError requires all 3 of its parameters, so defaults() is `required`, the tuple is
  // null and __defaults__ stays None. GPUUnavailableError requires 2 of 3 and gets the tuple for
  // `none`.
  if (PyObject* defaults = defaults_tuple(row.defaults()))
    set_constructor_defaults(function.get(), defaults);
  set_constructor_annotations(function.get(), annotations.get());
  return PyObject_SetItem(namespace_, s.text(Text::__init__), function.get());
}

int build_class(const ClassRow& row, int& failed_line, ParameterisedClasses& made) noexcept {
  const ModuleState& s = state();
  PyObject* name = s.text(row.name);
  failed_line = row.line;
  // The root's base is the interpreter's own Exception, whatever the name is bound to.
  Ref base = row.base == builtin_exception
                 ? Ref::borrow(PyExc_Exception)
                 : Ref::steal(lookup_module_global(s.text(class_table[row.base].name)));
  if (!base) return -1;
  Ref declared = Ref::steal(PyTuple_Pack(1, base.get()));
  if (!declared) return -1;
  Ref bases = Ref::steal(resolve_bases(declared.get()));
  if (!bases) return -1;
  Ref metaclass = Ref::steal(calculate_metaclass(bases.get()));
  if (!metaclass) return -1;
  Ref namespace_ = Ref::steal(
      prepare_class_namespace(metaclass.get(), bases.get(), name, name, s.text(Text::module_name)));
  if (!namespace_) return -1;
  if (bases.get() != declared.get() &&
      PyObject_SetItem(namespace_.get(), s.text(Text::__orig_bases__), declared.get()) < 0)
    return -1;
  Ref functions;
  if (row.constructor != no_constructor) {
    functions = Ref::steal(PyList_New(0));
    if (!functions) return -1;
    failed_line = row.line + 1;
    if (add_constructor(static_cast<std::size_t>(row.constructor), namespace_.get(),
                        functions.get()) < 0)
      return -1;
    failed_line = row.line;
  }
  Ref cls = Ref::steal(create_class(metaclass.get(), name, bases.get(), namespace_.get()));
  if (!cls) return -1;
  if (functions) {
    bind_class_cell(functions.get(), cls.get());
    made[static_cast<std::size_t>(row.constructor)] = Ref::borrow(cls.get());
  }
  return PyDict_SetItem(s.module_dict.get(), name, cls.get());
}

}  // namespace

PyObject* make_constructor_code(std::size_t index) noexcept {
  const ModuleState& s = state();
  const ConstructorRow& row = constructor_table[index];
  // For GPUUnavailableError local_count() is 4, three parameters plus `msg`, while the argument
  // count passed below is 3, so `msg` is a plain local and not a parameter.
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(row.local_count())));
  if (!names) return nullptr;
  for (std::size_t i = 0; i < row.parameter_count; ++i) {
    // PyTuple_SET_ITEM steals a reference, hence the new one for each name owned by the module
    // state.
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i),
                     Py_NewRef(s.text(row.parameters[i].name)));
  }
  if (row.has_msg_local) {
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(row.parameter_count),
                     Py_NewRef(s.text(Text::msg)));
  }
  return new_code_object(static_cast<int>(row.parameter_count), CO_OPTIMIZED | CO_NEWLOCALS,
                         names.get(), s.text(Text::file_name), s.text(Text::__init__),
                         s.text(row.qualname), row.line, s.empty_bytes.get(), s.empty_tuple.get());
}

int create_exception_classes(int& failed_line, ParameterisedClasses& made) noexcept {
  // Stops at the first failing class. Classes built before it stay in the namespace and in `made`.
  for (const ClassRow& row : class_table) {
    if (build_class(row, failed_line, made) < 0) return -1;
  }
  return 0;
}

}  // namespace quorim::errors
