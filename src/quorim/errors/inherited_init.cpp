// The inherited-constructor call: the proxy super(owning class, instance) and its __init__, or the
// base exceptions' initialiser called directly where that is what the proxy would reach.
#include "inherited_init.hpp"

#include "constructor_function.hpp"
#include "exceptions.hpp"
#include "python_versions.hpp"
#include "state.hpp"
#include "support.hpp"

namespace quorim::errors {
namespace {

// What calling the wrapper bound to `instance` does: its wrapper function with the wrapped
// initialiser and no keywords.
PyObject* call_wrapper(const BaseInitialiser& initialiser, PyObject* instance,
                       PyObject* args) noexcept {
  if (initialiser.slot->flags & PyWrapperFlag_KEYWORDS) {
    auto with_keywords =
        reinterpret_cast<wrapperfunc_kwds>(reinterpret_cast<void (*)()>(initialiser.slot->wrapper));
    return with_keywords(instance, args, initialiser.wrapped, nullptr);
  }
  return initialiser.slot->wrapper(instance, args, initialiser.wrapped);
}

// Whether the call may go directly: the module's super is the interpreter's own and the
// instance is an instance of the owning class, so that making the proxy would run no code of the
// program and its lookup would search the MRO of the instance's type.
bool may_call_directly(PyObject* owner, PyObject* instance) noexcept {
  const ModuleState& s = state();
  return take_shortcuts && s.base_initialisers_usable && s.dict_keys_marked &&
         s.super.get() == reinterpret_cast<PyObject*>(&PySuper_Type) &&
         (Py_TYPE(instance) == reinterpret_cast<PyTypeObject*>(owner) ||
          PyType_IsSubtype(Py_TYPE(instance), reinterpret_cast<PyTypeObject*>(owner)));
}

// The base initialiser super(owner, instance).__init__ finds, read as super's lookup reads it:
// the classes after `owner` in the MRO of `type`, each one's own dictionary, the first that holds
// __init__ deciding. `found` is left null for anything else, and wherever the lookup could run
// code of the program: in a dictionary not marked as holding exact str keys only. Returns -1 with
// the exception set when a lookup fails, as super's would. Nothing is remembered from one call
// to the next.
int find_base_initialiser(PyObject* owner, PyTypeObject* type,
                          const BaseInitialiser*& found) noexcept {
  found = nullptr;
  // Held for the walk, whatever becomes of the type's MRO meanwhile.
  Ref mro = Ref::borrow(type->tp_mro);
  if (!mro) return 0;
  const Py_ssize_t count = PyTuple_GET_SIZE(mro.get());
  Py_ssize_t i = 0;
  while (i + 1 < count && PyTuple_GET_ITEM(mro.get(), i) != owner) ++i;
  const ModuleState& s = state();
  PyObject* name = s.text(Text::__init__);
  for (++i; i < count; ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i));
    PyObject* dict = base == s.exception_init.base        ? s.exception_init.dictionary.get()
                     : base == s.base_exception_init.base ? s.base_exception_init.dictionary.get()
                                                          : type_dictionary(base);
    if (dict == nullptr || !s.dict_keys_mark.only_exact_str_keys(dict)) return 0;
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    for (const BaseInitialiser* initialiser : {&s.base_exception_init, &s.exception_init}) {
      if (value == initialiser->descriptor.get()) found = initialiser;
    }
    return 0;
  }
  return 0;
}

// The call of the bound wrapper super gives, which has no vectorcall: the interpreter's generic
// call makes the args tuple, checks the recursion depth and calls the wrapper function.
int call_directly(const BaseInitialiser& initialiser, PyObject* instance,
                  PyObject* message) noexcept {
  Ref args = Ref::steal(PyTuple_New(1));
  if (!args) return -1;
  PyTuple_SET_ITEM(args.get(), 0, Py_NewRef(message));
  if (Py_EnterRecursiveCall(call_recursion_context)) return -1;
  Ref result = Ref::steal(call_wrapper(initialiser, instance, args.get()));
  Py_LeaveRecursiveCall();
  return result ? 0 : -1;
}

// Captures the dictionary of `type` and the __init__ in it when that is a slot wrapper of the
// type; true also when the dictionary holds none.
bool capture(BaseInitialiser& into, PyObject* type) noexcept {
  auto* base = reinterpret_cast<PyTypeObject*>(type);
  PyObject* dict = type_dictionary(base);
  if (dict == nullptr) return false;
  into = {base, Ref::borrow(dict), Ref(), nullptr, nullptr};
  PyObject* found = PyDict_GetItemWithError(dict, state().text(Text::__init__));
  if (found == nullptr) {
    if (!PyErr_Occurred()) return true;
    PyErr_Clear();
    return false;
  }
  if (!Py_IS_TYPE(found, &PyWrapperDescr_Type)) return false;
  auto* wrapper = reinterpret_cast<PyWrapperDescrObject*>(found);
  if (PyDescr_TYPE(wrapper) != base) return false;
  into.descriptor = Ref::borrow(found);
  into.slot = wrapper->d_base;
  into.wrapped = wrapper->d_wrapped;
  return true;
}

}  // namespace

int InheritedInit::make_proxy() noexcept {
  // The leading free slot lets the callee borrow the array for a bound call.
  PyObject* args[] = {nullptr, owner_, instance_};
  proxy_ = Ref::steal(PyObject_Vectorcall(state().super.get(), args + 1,
                                          2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  return proxy_ ? 0 : -1;
}

int InheritedInit::prepare(PyObject* function, PyObject* instance) noexcept {
  owner_ = owning_class(function);
  instance_ = instance;
  if (owner_ == nullptr) {
    raise_error(PyExc_RuntimeError, "super(): empty __class__ cell");
    return -1;
  }
  if (!may_call_directly(owner_, instance)) return make_proxy();
  // Where super has no vectorcall, the proxy is made by the interpreter's generic call, which
  // checks the recursion depth.
  if (PySuper_Type.tp_vectorcall == nullptr) {
    if (Py_EnterRecursiveCall(call_recursion_context)) return -1;
    Py_LeaveRecursiveCall();
  }
  return 0;
}

int InheritedInit::call(PyObject* message) noexcept {
  // Between the halves the bodies only compose the message, which runs no code of the program, so
  // the proxy's lookup, made here, reads what it would have read when the proxy was made.
  if (!proxy_) {
    const BaseInitialiser* initialiser = nullptr;
    if (find_base_initialiser(owner_, Py_TYPE(instance_), initialiser) < 0) return -1;
    if (initialiser != nullptr && PyObject_TypeCheck(instance_, initialiser->base))
      return call_directly(*initialiser, instance_, message);
    if (make_proxy() < 0) return -1;
  }
  PyObject* args[] = {nullptr, proxy_.get(), message};
  Ref result = Ref::steal(PyObject_VectorcallMethod(state().text(Text::__init__), args + 1,
                                                    2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  return result ? 0 : -1;
}

int call_inherited_init(PyObject* function, PyObject* instance, PyObject* message) noexcept {
  InheritedInit init;
  if (init.prepare(function, instance) < 0) return -1;
  return init.call(message);
}

void capture_base_initialisers() noexcept {
  // Not a discarded branch: the build without shortcuts still compiles the capture.
  if (!take_shortcuts) return;
  ModuleState& s = state();
  s.base_initialisers_usable = capture(s.base_exception_init, PyExc_BaseException) &&
                               s.base_exception_init.descriptor &&
                               capture(s.exception_init, PyExc_Exception);
}

}  // namespace quorim::errors
