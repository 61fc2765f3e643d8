// The init slot of the parameterised classes: what type's generic init slot does, step for step,
// with the binder entered directly where the slot finds a constructor function and the keywords
// are exact str (docs/performance.md).
#include "init_slot.hpp"

#include "bodies.hpp"
#include "constructor_function.hpp"
#include "exceptions.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"
#include "support.hpp"

#include <cstddef>

namespace quorim::errors {
namespace {

// Room for the instance and the arguments of a call the binder can accept without refusing it.
constexpr std::size_t stack_size = max_parameters;

// The found __init__ called as the generic slot calls a method descriptor: unbound, the instance
// in front of the arguments.
PyObject* call_unbound(PyObject* init, PyObject* instance, PyObject* args,
                       PyObject* kwds) noexcept {
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  PyObject* small[stack_size];
  PyObject** stack = small;
  if (static_cast<std::size_t>(count) + 1 > stack_size) {
    stack = static_cast<PyObject**>(PyMem_Malloc(static_cast<size_t>(count + 1) * sizeof *stack));
    if (stack == nullptr) return PyErr_NoMemory();
  }
  stack[0] = instance;
  for (Py_ssize_t i = 0; i < count; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
  const ModuleState& s = state();
  PyObject* result =
      stack == small && is_constructor_function(init) &&
              (kwds == nullptr ||
               (s.dict_keys_marked && s.dict_keys_mark.only_exact_str_keys(kwds)))
          ? call_constructor_function_with_dictionary(init, stack, count + 1, kwds)
          : PyObject_VectorcallDict(init, stack, static_cast<size_t>(count + 1), kwds);
  if (stack != small) PyMem_Free(stack);
  return result;
}

int init_slot(PyObject* instance, PyObject* args, PyObject* kwds) noexcept {
  PyObject* name = state().text(Text::__init__);
  // The interpreter's own lookup, with its attribute cache, as the generic slot makes it.
  Ref init = Ref::borrow(lookup_through_type(Py_TYPE(instance), name));
  if (!init) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name);
    return -1;
  }
  Ref result;
  if (PyType_HasFeature(Py_TYPE(init.get()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
    result = Ref::steal(call_unbound(init.get(), instance, args, kwds));
  } else {
    if (descrgetfunc get = Py_TYPE(init.get())->tp_descr_get) {
      init = Ref::steal(get(init.get(), instance, reinterpret_cast<PyObject*>(Py_TYPE(instance))));
      if (!init) return -1;
    }
    result = Ref::steal(PyObject_Call(init.get(), args, kwds));
  }
  if (!result) return -1;
  if (result.get() != Py_None) {
    raise_error(PyExc_TypeError, "__init__() should return None, not '%.200s'",
                Py_TYPE(result.get())->tp_name);
    return -1;
  }
  return 0;
}

}  // namespace

void install_init_slot(PyObject* cls) noexcept {
  // Not a discarded branch: the build without shortcuts still compiles the slot.
  if (!take_shortcuts || !PyType_Check(cls)) return;
  // Only a class that type made around a constructor function has the generic slot; a metaclass
  // may have made something else of the namespace.
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) || !has_only_exact_str_keys(type->tp_dict))
    return;
  PyObject* init = PyDict_GetItemWithError(type->tp_dict, state().text(Text::__init__));
  if (init != nullptr && is_constructor_function(init)) type->tp_init = init_slot;
}

}  // namespace quorim::errors
