// The module frame: definition, create and exec steps, and the entry point.
#include "classes.hpp"
#include "constructor_function.hpp"
#include "exceptions.hpp"
#include "inherited_init.hpp"
#include "pickling.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "source_lines.hpp"
#include "state.hpp"
#include "traceback.hpp"

#include <Python.h>

#include <cstdint>

namespace quorim::errors {
namespace {

constexpr const char* init_function_name = "init quorim.errors";

// The interpreter's version text parsed into bytes of weight 2^24 (major), 2^16 (minor), 2^8
// (micro) and 1.
std::uint32_t parse_runtime_version(const char* text) noexcept {
  std::uint32_t value = 0;
  std::uint32_t weight = 1u << 24;
  for (;;) {
    std::uint32_t number = 0;
    while (*text >= '0' && *text <= '9')
      number = number * 10 + static_cast<std::uint32_t>(*text++ - '0');
    value += number * weight;
    if (*text != '.') break;
    ++text;
    weight /= 256;
    if (weight == 0) break;
  }
  return value;
}

// Warns when the running interpreter's major and minor version differ from the build's.
int check_runtime_version() noexcept {
  ModuleState& s = state();
  if (s.runtime_version == 0) s.runtime_version = parse_runtime_version(Py_GetVersion());
  constexpr std::uint32_t built_for = (PY_MAJOR_VERSION << 8) | PY_MINOR_VERSION;
  if ((s.runtime_version >> 16) == built_for) return 0;
  char message[200];
  PyOS_snprintf(message, sizeof message,
                "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                PY_MAJOR_VERSION, PY_MINOR_VERSION, "quorim.errors", "does not match",
                static_cast<int>(s.runtime_version >> 24),
                static_cast<int>((s.runtime_version >> 16) & 0xFF));
  return PyErr_WarnEx(nullptr, message, 1);
}

struct SpecAttribute {
  const char* attribute;
  const char* key;
  bool store_none;
};

constexpr SpecAttribute spec_attributes[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

// The module itself, for a create step after the first of the runtime. The interpreter takes any
// module a create step returns for a new one: it forgets the module's state block and the exec
// step allocates another, so the old block (empty: all state is process-wide) is freed here.
PyObject* reuse_module(PyObject* module) noexcept {
  PyMem_Free(PyModule_GetState(module));
  return Py_NewRef(module);
}

// The key of the mark a binding leaves in the dictionary of its interpreter, which lives as long as
// the interpreter.
constexpr const char* binding_mark = "quorim.errors";

// Binds the module to the interpreter of the first create step, and anew to that of the first
// create step in each later runtime. An interpreter id is not reused within a runtime, so a create
// step in an interpreter of the bound id whose dictionary lacks the mark runs in a new runtime:
// the one the state was filled in has been finalised, and its references are abandoned. A create
// step in an interpreter of another id is refused.
int bind_to_interpreter() noexcept {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  std::int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1) return -1;
  if (state().interpreter_id != -1 && state().interpreter_id != id) {
    raise_error(PyExc_ImportError,
                "Interpreter change detected - this module can only be loaded into one "
                "interpreter per process.");
    return -1;
  }
  // Only the allocation of a missing dictionary can fail, without setting an exception.
  PyObject* dict = PyInterpreterState_GetDict(interpreter);
  if (dict == nullptr) {
    PyErr_NoMemory();
    return -1;
  }
  // Made here rather than taken from the text constants, which may belong to a finalised runtime.
  Ref key = Ref::steal(PyUnicode_FromString(binding_mark));
  if (!key) return -1;
  if (state().interpreter_id == id) {
    int marked = PyDict_Contains(dict, key.get());
    if (marked != 0) return marked < 0 ? -1 : 0;
    start_fresh_state();
  }
  if (PyDict_SetItem(dict, key.get(), Py_True) < 0) return -1;
  state().interpreter_id = id;
  return 0;
}

// Py_mod_create: the module object for `spec`, in the interpreter the module is bound to.
PyObject* module_create(PyObject* spec, PyModuleDef*) noexcept {
  if (bind_to_interpreter() < 0) return nullptr;
  ModuleState& s = state();
  if (s.module) return reuse_module(s.module.get());

  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  Ref module = Ref::steal(PyModule_NewObject(name.get()));
  name.reset();
  if (!module) return nullptr;
  PyObject* dict = PyModule_GetDict(module.get());
  if (dict == nullptr) return nullptr;
  for (const SpecAttribute& copied : spec_attributes) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, copied.attribute));
    if (!value) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
      PyErr_Clear();
      continue;
    }
    if (value.get() == Py_None && !copied.store_none) continue;
    if (PyDict_SetItemString(dict, copied.key, value.get()) < 0) return nullptr;
  }
  return module.release();
}

// Registers the module as "quorim.errors" unless that name is taken. `registered` tells the
// failure path that the entry is this step's to take back.
int register_module(PyObject* module, bool& registered) noexcept {
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* key = state().text(Text::module_name);
  if (PyDict_GetItemWithError(modules, key) != nullptr) return 0;
  if (PyErr_Occurred() || PyDict_SetItem(modules, key, module) < 0) return -1;
  registered = true;
  return 0;
}

// Takes back the registry entry of a failed initialisation, if it still holds this module, so
// that no later import finds a half-built module. The pending exception is kept.
void unregister_module(PyObject* module) noexcept {
  SavedException pending;
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* key = state().text(Text::module_name);
  if (PyDict_GetItemWithError(modules, key) == module) PyDict_DelItem(modules, key);
  pending.restore();
}

int fetch_super(PyObject* builtins) noexcept {
  PyObject* name = state().text(Text::super);
  PyObject* found = nullptr;
  if (lookup_optional_attribute(builtins, name, &found) < 0) return -1;
  if (found == nullptr) {
    raise_error(PyExc_NameError, "name '%U' is not defined", name);
    return -1;
  }
  state().super = Ref::steal(found);
  return 0;
}

int make_default_tuples() noexcept {
  ModuleState& s = state();
  s.job_failed_defaults = Ref::steal(PyTuple_Pack(1, s.empty_str.get()));
  if (!s.job_failed_defaults) return -1;
  s.rate_limit_defaults = Ref::steal(PyTuple_Pack(1, s.default_retry_after.get()));
  if (!s.rate_limit_defaults) return -1;
  s.gpu_unavailable_defaults = Ref::steal(PyTuple_Pack(1, Py_None));
  return s.gpu_unavailable_defaults ? 0 : -1;
}

int make_constructor_codes() noexcept {
  ModuleState& s = state();
  for (std::size_t i = 0; i < constructor_count; ++i) {
    s.codes[i] = Ref::steal(make_constructor_code(i));
    if (!s.codes[i]) return -1;
  }
  return 0;
}

int add_test_dictionary() noexcept {
  Ref tests = Ref::steal(PyDict_New());
  if (!tests) return -1;
  return PyDict_SetItem(state().module_dict.get(), state().text(Text::__test__), tests.get());
}

// Everything the exec step does once it has the module: the state, the classes and the rest of the
// namespace. `failed_line` stays 0 until the text constants exist, whose failures add no entry;
// from then on it is the line a failure reports.
int initialise(PyObject* module, int& failed_line, bool& registered) noexcept {
  ModuleState& s = state();
  s.module_dict = Ref::borrow(PyModule_GetDict(module));
  if (!s.module_dict) return -1;
  s.builtins = Ref::borrow(PyImport_AddModule("builtins"));
  if (!s.builtins) return -1;
  if (PyObject_SetAttrString(module, "__builtins__", s.builtins.get()) < 0) return -1;
  if (check_runtime_version() < 0) return -1;
  s.empty_tuple = Ref::steal(PyTuple_New(0));
  if (!s.empty_tuple) return -1;
  s.empty_bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
  if (!s.empty_bytes) return -1;
  s.empty_str = Ref::steal(PyUnicode_New(0, 0));
  if (!s.empty_str) return -1;
  if (make_text_constants() < 0) return -1;

  failed_line = module_init_line;
  if (!s.constructor_function_type) {
    s.constructor_function_type = Ref::steal(make_constructor_function_type());
    if (!s.constructor_function_type) return -1;
  }
  if (register_module(module, registered) < 0) return -1;
  if (fetch_super(s.builtins.get()) < 0) return -1;
  if (take_shortcuts) s.dict_keys_marked = s.dict_keys_mark.calibrate();
  capture_base_initialisers();
  if (make_default_tuples() < 0) return -1;
  if (make_constructor_codes() < 0) return -1;
  ParameterisedClasses classes;
  if (create_exception_classes(failed_line, classes) < 0) return -1;
  failed_line = module_init_line;
  if (register_reductions(classes) < 0) return -1;
  return add_test_dictionary();
}

// Py_mod_exec: fills the module state and the namespace, once per runtime.
int module_exec(PyObject* module) noexcept {
  ModuleState& s = state();
  if (s.module) {
    if (s.module.get() == module) return 0;
    raise_error(PyExc_RuntimeError,
                "Module 'errors' has already been imported. Re-initialisation is not "
                "supported.");
    return -1;
  }
  s.module = Ref::borrow(module);
  int failed_line = 0;
  bool registered = false;
  if (initialise(module, failed_line, registered) == 0) return 0;
  if (failed_line != 0) add_traceback_entry(init_function_name, failed_line);
  if (registered) unregister_module(module);
  // A later import starts over with a new module.
  s.module.reset();
  return -1;
}

PyMethodDef module_methods[] = {{nullptr, nullptr, 0, nullptr}};

// clang-format off: the slots macro expands to list elements, which the formatter cannot see.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    QUORIM_INTERPRETER_SLOTS  // which interpreters may import the module
    {0, nullptr},
};
// clang-format on

// All state is process-wide (see state.hpp), so the module object carries none.
PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "errors",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = module_methods,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace quorim::errors

PyMODINIT_FUNC PyInit_errors() { return PyModuleDef_Init(&quorim::errors::module_definition); }
