// The inherited-constructor call: the proxy super(owning class, instance) and its __init__, or
// the base exceptions' initialiser called directly where that is what the proxy would reach.
#include "inherited_init.hpp"

#include "constructor_function.hpp"
#include "exceptions.hpp"
#include "state.hpp"
#include "support.hpp"
#include "version_tags.hpp"

#include <array>
#include <cstdint>

namespace quorim::errors {

// An __init__ slot wrapper of a base exception, and what calling it bound to an instance does:
// the wrapper function with the wrapped initialiser and no keywords.
struct BaseInitialiser {
  PyObject* descriptor = nullptr;   // borrowed: its static type keeps it
  PyTypeObject* accepts = nullptr;  // the binding refuses instances of other types
  wrapperbase* slot = nullptr;
  void* wrapped = nullptr;

  [[nodiscard]] PyObject* call(PyObject* instance, PyObject* args) const noexcept {
    if (slot->flags & PyWrapperFlag_KEYWORDS) {
      auto with_keywords =
          reinterpret_cast<wrapperfunc_kwds>(reinterpret_cast<void (*)()>(slot->wrapper));
      return with_keywords(instance, args, wrapped, nullptr);
    }
    return slot->wrapper(instance, args, wrapped);
  }
};

namespace {

struct BaseInitialisers {
  BaseInitialiser base_exception;
  BaseInitialiser exception;  // descriptor null: Exception's dictionary holds no __init__
  bool usable = false;
};

constinit BaseInitialisers base_initialisers;

// The outcome of one search: for instances of `type`, constructors owned by `owner` reach
// `found` (null: anything else), as long as the version stamp of `type` matches `stamp`, that is
// as long as nothing the search reads has changed. The pointers are only compared, never followed.
struct SearchEntry {
  PyObject* owner = nullptr;
  PyTypeObject* type = nullptr;
  VersionStamp stamp;  // empty: matches no type
  const BaseInitialiser* found = nullptr;
};

constexpr std::size_t search_cache_size = 16;
constinit std::array<SearchEntry, search_cache_size> search_cache{};

std::size_t cache_slot(PyObject* owner, PyTypeObject* type) noexcept {
  auto bits = reinterpret_cast<std::uintptr_t>(owner) ^ reinterpret_cast<std::uintptr_t>(type);
  return static_cast<std::size_t>((bits >> 4) ^ (bits >> 10)) % search_cache_size;
}

bool capture(BaseInitialiser& into, PyObject* type, PyObject* found) noexcept {
  if (found == nullptr || !Py_IS_TYPE(found, &PyWrapperDescr_Type)) return false;
  auto* wrapper = reinterpret_cast<PyWrapperDescrObject*>(found);
  if (PyDescr_TYPE(wrapper) != reinterpret_cast<PyTypeObject*>(type)) return false;
  into = {found, PyDescr_TYPE(wrapper), wrapper->d_base, wrapper->d_wrapped};
  return true;
}

// What super(owner, instance).__init__ finds for an instance of `type`, when it is a base
// initialiser; null for anything else, and wherever the search itself could run code of the
// program. The search is super's: the classes after `owner` in the MRO of `type`, each looked up
// in its own dictionary, the first hit deciding. BaseException and Exception are static types
// whose dictionaries never change, so their entries are the captured ones; any other static type
// ends the search without a shortcut.
const BaseInitialiser* search(PyObject* owner, PyTypeObject* type) noexcept {
  // An instance of another type: super would ask the instance for its __class__.
  if (!PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(owner))) return nullptr;
  PyObject* mro = type->tp_mro;
  if (mro == nullptr) return nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(mro);
  Py_ssize_t i = 0;
  while (i + 1 < count && PyTuple_GET_ITEM(mro, i) != owner) ++i;
  PyObject* name = state().text(Text::__init__);
  for (++i; i < count; ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* found = nullptr;
    if (base == reinterpret_cast<PyTypeObject*>(PyExc_BaseException)) {
      found = base_initialisers.base_exception.descriptor;
    } else if (base == reinterpret_cast<PyTypeObject*>(PyExc_Exception)) {
      found = base_initialisers.exception.descriptor;
    } else {
      if (!PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE) || base->tp_dict == nullptr ||
          !has_only_exact_str_keys(base->tp_dict))
        return nullptr;
      found = PyDict_GetItemWithError(base->tp_dict, name);
    }
    if (found == nullptr) continue;
    for (const BaseInitialiser* initialiser :
         {&base_initialisers.base_exception, &base_initialisers.exception}) {
      if (found == initialiser->descriptor && PyType_IsSubtype(type, initialiser->accepts))
        return initialiser;
    }
    return nullptr;
  }
  return nullptr;
}

const BaseInitialiser* base_initialiser(PyObject* owner, PyTypeObject* type) noexcept {
  SearchEntry& entry = search_cache[cache_slot(owner, type)];
  const VersionStamp stamp = version_stamp(type);
  if (entry.stamp.matches(stamp) && entry.type == type && entry.owner == owner) return entry.found;
  const BaseInitialiser* found = search(owner, type);
  if (stamp.tag != 0) entry = {owner, type, stamp, found};
  return found;
}

// The base initialiser the call reaches directly, or null when it goes through the proxy.
const BaseInitialiser* direct_initialiser(PyObject* owner, PyTypeObject* type) noexcept {
  if (!take_shortcuts || !base_initialisers.usable ||
      state().super.get() != reinterpret_cast<PyObject*>(&PySuper_Type))
    return nullptr;
  return base_initialiser(owner, type);
}

}  // namespace

int InheritedInit::prepare(PyObject* function, PyObject* instance) noexcept {
  PyObject* owner = owning_class(function);
  if (owner == nullptr) {
    raise_error(PyExc_RuntimeError, "super(): empty __class__ cell");
    return -1;
  }
  initialiser_ = direct_initialiser(owner, Py_TYPE(instance));
  if (initialiser_ != nullptr) {
    instance_ = instance;
    // The proxy would be made by the interpreter's generic call where super has no vectorcall,
    // which checks the recursion depth.
    if (PySuper_Type.tp_vectorcall == nullptr) {
      if (Py_EnterRecursiveCall(call_recursion_context)) return -1;
      Py_LeaveRecursiveCall();
    }
    return 0;
  }
  // The leading free slot lets the callee borrow the array for a bound call.
  PyObject* args[] = {nullptr, owner, instance};
  proxy_ = Ref::steal(PyObject_Vectorcall(state().super.get(), args + 1,
                                          2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  return proxy_ ? 0 : -1;
}

int InheritedInit::call(PyObject* message) noexcept {
  if (initialiser_ == nullptr) {
    PyObject* args[] = {nullptr, proxy_.get(), message};
    Ref result = Ref::steal(PyObject_VectorcallMethod(state().text(Text::__init__), args + 1,
                                                      2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return result ? 0 : -1;
  }
  // The bound wrapper the proxy would give has no vectorcall: the interpreter's generic call
  // makes the args tuple, checks the recursion depth and calls the wrapper function.
  Ref args = Ref::steal(PyTuple_New(1));
  if (!args) return -1;
  PyTuple_SET_ITEM(args.get(), 0, Py_NewRef(message));
  if (Py_EnterRecursiveCall(call_recursion_context)) return -1;
  Ref result = Ref::steal(initialiser_->call(instance_, args.get()));
  Py_LeaveRecursiveCall();
  return result ? 0 : -1;
}

int call_inherited_init(PyObject* function, PyObject* instance, PyObject* message) noexcept {
  InheritedInit init;
  if (init.prepare(function, instance) < 0) return -1;
  return init.call(message);
}

bool calls_base_initialiser(PyObject* owner, PyTypeObject* type) noexcept {
  return direct_initialiser(owner, type) != nullptr;
}

void capture_base_initialisers() noexcept {
  // Not a discarded branch: the build without shortcuts still compiles the capture.
  if (!take_shortcuts) return;
  BaseInitialisers& b = base_initialisers;
  PyObject* name = state().text(Text::__init__);
  if (!capture(b.base_exception, PyExc_BaseException,
               _PyType_Lookup(reinterpret_cast<PyTypeObject*>(PyExc_BaseException), name)))
    return;
  // Exception's own wrapper, unless its dictionary has none and the lookup went on to
  // BaseException.
  PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(PyExc_Exception), name);
  b.usable = found == b.base_exception.descriptor || capture(b.exception, PyExc_Exception, found);
}

}  // namespace quorim::errors
