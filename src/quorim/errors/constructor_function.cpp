// The constructor function type: a function object that carries the introspection metadata of
// a Python function, binds as a method, and calls its binder through vectorcall.
#include "constructor_function.hpp"

#include "binder.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <cstddef>

namespace quorim::errors {
namespace {

// Each object field owns its reference (ref.hpp). None is null until the function is cleared;
// the name, qualified name and code are never null before it is freed.
struct ConstructorFunction {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyMethodDef* definition;  // its binder for keyword names, static
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* globals;
  PyObject* code;
  PyObject* defaults;
  PyObject* annotations;
  // Null from creation until bind_class_cell sets it, and not exposed as a Python attribute.
  PyObject* owner;
  // Head of the weak-reference list, which the interpreter maintains. It is not an owned
  // reference, so traverse and clear leave it out.
  PyObject* weakrefs;
};

// An unchecked cast: the caller must know that the object is a constructor function, through
// is_constructor_function if need be.
ConstructorFunction* as_function(PyObject* object) noexcept {
  return reinterpret_cast<ConstructorFunction*>(object);
}

// The binder, inside the recursion check that a call of a C function makes.
PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) noexcept {
  using FastCallEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  auto entry = reinterpret_cast<FastCallEntry>(
      reinterpret_cast<void (*)()>(as_function(callable)->definition->ml_meth));
  if (Py_EnterRecursiveCall(call_recursion_context)) return nullptr;
  PyObject* result = entry(callable, args, PyVectorcall_NARGS(nargsf), kwnames);
  Py_LeaveRecursiveCall();
  return result;
}

// Read from a class the function is itself; read from an instance it is a bound method.
PyObject* function_descr_get(PyObject* function, PyObject* instance, PyObject*) noexcept {
  if (instance == nullptr || instance == Py_None) return Py_NewRef(function);
  return PyMethod_New(function, instance);
}

PyObject* function_repr(PyObject* function) noexcept {
  // Gives text such as "<function JobFailedError.__init__ at 0x...>", as for a Python function.
  return PyUnicode_FromFormat("<function %U at %p>", as_function(function)->qualname, function);
}

// Pickled by reference, as the attribute path `__qualname__` of module `__module__`.
PyObject* function_reduce(PyObject* function, PyObject*) noexcept {
  return Py_NewRef(as_function(function)->qualname);
}

// The function takes part in reference cycles: it holds its owning class, whose __init__ leads
// back to the function, and the module's globals, which hold the class. The collector can break
// these only if each owned field is reported.
int function_traverse(PyObject* function, visitproc visit, void* arg) noexcept {
  ConstructorFunction* f = as_function(function);
  // An instance of a heap type owns a reference to its type, so the type is visited too.
  Py_VISIT(Py_TYPE(function));
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  Py_VISIT(f->module);
  Py_VISIT(f->globals);
  Py_VISIT(f->code);
  Py_VISIT(f->defaults);
  Py_VISIT(f->annotations);
  Py_VISIT(f->owner);
  return 0;
}

// As with the interpreter's own functions, what repr and __reduce__ read stays valid after a
// clear: the names become empty strings, and the code goes only with the function.
int function_clear(PyObject* function) noexcept {
  ConstructorFunction* f = as_function(function);
  Py_CLEAR(f->module);
  Py_CLEAR(f->globals);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->owner);
  Py_SETREF(f->name, Py_NewRef(state().empty_str.get()));
  Py_SETREF(f->qualname, Py_NewRef(state().empty_str.get()));
  return 0;
}

void function_dealloc(PyObject* function) noexcept {
  PyTypeObject* type = Py_TYPE(function);
  ConstructorFunction* f = as_function(function);
  PyObject_GC_UnTrack(function);
  if (f->weakrefs != nullptr) PyObject_ClearWeakRefs(function);
  function_clear(function);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->code);
  type->tp_free(function);
  Py_DECREF(type);
}

PyObject* get_none(PyObject*, void*) noexcept { Py_RETURN_NONE; }

#define QUORIM_MEMBER(python_name, field) \
  {python_name, object_member, offsetof(ConstructorFunction, field), read_only_member, nullptr}

// The two offset entries tell type creation where the vectorcall pointer and the weak-reference
// list lie in the struct. The others expose metadata read-only, so changes go through the
// set_constructor functions.
PyMemberDef function_members[] = {
    QUORIM_MEMBER("__name__", name),
    QUORIM_MEMBER("__qualname__", qualname),
    QUORIM_MEMBER("__module__", module),
    QUORIM_MEMBER("__globals__", globals),
    QUORIM_MEMBER("__code__", code),
    QUORIM_MEMBER("__defaults__", defaults),
    QUORIM_MEMBER("__annotations__", annotations),
    {"__vectorcalloffset__", ssize_member, offsetof(ConstructorFunction, vectorcall),
     read_only_member, nullptr},
    {"__weaklistoffset__", ssize_member, offsetof(ConstructorFunction, weakrefs), read_only_member,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

#undef QUORIM_MEMBER

// Attributes a Python function has and these functions hold nothing for.
PyGetSetDef function_getset[] = {
    {"__doc__", get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {Py_tp_members, function_members},
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

// The method-descriptor flag lets the interpreter call through an instance without creating a
// bound method, passing the instance as the first argument; function_descr_get must bind in the
// same way. Instantiation from Python is disallowed, so objects come from new_constructor_function
// with their fields filled.
PyType_Spec function_spec = {
    .name = "quorim.errors.constructor_function",
    .basicsize = sizeof(ConstructorFunction),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
             Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
             Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = function_slots,
};

}  // namespace

PyObject* make_constructor_function_type() noexcept {
  Ref type = Ref::steal(new_heap_type(&function_spec));
  if (!type) return nullptr;
  // The member only tells the type where the vectorcall pointer lives; left in the type's
  // dictionary it would read that pointer back as an integer, an address inside this library.
  // The interpreter takes the weak-reference member out by itself, not this one.
  Ref name = Ref::steal(PyUnicode_InternFromString("__vectorcalloffset__"));
  if (!name) return nullptr;
  PyObject* dict = reinterpret_cast<PyTypeObject*>(type.get())->tp_dict;
  // A null result means either a missing key or a failed lookup, and the PyErr_Occurred branch
  // tells them apart.
  if (PyDict_GetItemWithError(dict, name.get()) != nullptr) {
    if (PyDict_DelItem(dict, name.get()) < 0) return nullptr;
    // The dictionary is edited behind the type's back, so its cached attribute lookups must be
    // invalidated.
    PyType_Modified(reinterpret_cast<PyTypeObject*>(type.get()));
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  return type.release();
}

PyObject* new_constructor_function(std::size_t index, PyObject* qualname, PyObject* module_name,
                                   PyObject* globals, PyObject* code) noexcept {
  auto* type = reinterpret_cast<PyTypeObject*>(state().constructor_function_type.get());
  ConstructorFunction* f = PyObject_GC_New(ConstructorFunction, type);
  if (f == nullptr) return nullptr;
  f->vectorcall = function_vectorcall;
  f->definition = constructor_definition(index);
  f->name = Py_NewRef(state().text(Text::__init__));
  f->qualname = Py_NewRef(qualname);
  f->module = Py_NewRef(module_name);
  f->globals = Py_NewRef(globals);
  f->code = Py_NewRef(code);
  // Until the caller attaches them, both read as None.
  f->defaults = Py_NewRef(Py_None);
  f->annotations = Py_NewRef(Py_None);
  f->owner = nullptr;
  f->weakrefs = nullptr;
  PyObject_GC_Track(f);
  return reinterpret_cast<PyObject*>(f);
}

void set_constructor_defaults(PyObject* function, PyObject* defaults) noexcept {
  // The macro stores the new value before releasing the old one, so the field never points to a
  // freed object.
  Py_XSETREF(as_function(function)->defaults, Py_NewRef(defaults));
}

void set_constructor_annotations(PyObject* function, PyObject* annotations) noexcept {
  Py_XSETREF(as_function(function)->annotations, Py_NewRef(annotations));
}

void bind_class_cell(PyObject* functions, PyObject* owner) noexcept {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(functions); ++i) {
    // The owner may be null, hence Py_XNewRef. Passing null drops the functions' hold on their
    // class and breaks that cycle.
    Py_XSETREF(as_function(PyList_GET_ITEM(functions, i))->owner, Py_XNewRef(owner));
  }
}

// Null between add_constructor and bind_class_cell, and again once the owner has been emptied or
// the function cleared.
PyObject* owning_class(PyObject* function) noexcept { return as_function(function)->owner; }

}  // namespace quorim::errors
