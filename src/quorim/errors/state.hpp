// The process-wide state of the module: everything it keeps beyond its namespace, in one place.
//
// The rule for every member, written once here:
//  - Guard: the interpreter's global lock. Every routine of the module runs with it held (the
//    module is built only for interpreters that have one), so no member has a lock of its own.
//    An interpreter without a GIL would need one, for this structure alone.
//  - Writes: the create step writes `interpreter_id` when it binds the module: at the first create
//    step of the process, and at the first of each later runtime (the interpreter finalised and
//    initialised again), which first replaces the whole structure with a fresh one. The exec step
//    writes every other member except the traceback codes, during the import; an import that
//    fails leaves what it made for the next attempt to replace, and `module` empty. After a
//    successful import those members do not change within the runtime. The traceback codes are
//    the one member written later: they grow whenever a failure adds a traceback entry for a line
//    and function met for the first time.
//  - Lifetime: the structure is never destroyed, not even at process exit, so that no reference
//    it holds is dropped after the interpreter has finalised. For the same reason a new runtime
//    abandons the references of the old structure without releasing them, nor reading what they
//    point to: those objects belong to the finalised runtime and may be gone.
#pragma once

#include "python_versions.hpp"
#include "ref.hpp"
#include "texts.hpp"
#include "traceback.hpp"

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorim::errors {

inline constexpr std::size_t constructor_count = 5;

// A base exception's dictionary and the __init__ slot wrapper in it, as the inherited-constructor
// call meets them: the wrapper itself, whose binding accepts instances of the base, and what
// calling it bound does (its wrapper function with the wrapped initialiser). A static type keeps
// its dictionary for the life of the interpreter; what the dictionary holds is read at each call.
struct BaseInitialiser {
  PyTypeObject* base = nullptr;  // a static type
  Ref dictionary;
  Ref descriptor;  // null: the dictionary held no such wrapper when the module was imported
  wrapperbase* slot = nullptr;
  void* wrapped = nullptr;
};

struct ModuleState {
  std::int64_t interpreter_id = -1;  // -1: not bound to an interpreter yet
  Ref module;                        // set while an exec step runs and once it has succeeded
  Ref module_dict;
  Ref builtins;
  Ref empty_tuple;
  Ref empty_bytes;
  Ref empty_str;
  std::array<Ref, text_count> texts;
  Ref default_retry_after;  // 60
  Ref constructor_function_type;
  Ref super;  // builtins.super as the import found it
  // The __defaults__ of the constructors with optional parameters.
  Ref job_failed_defaults;       // ("",)
  Ref rate_limit_defaults;       // (60,)
  Ref gpu_unavailable_defaults;  // (None,)
  std::array<Ref, constructor_count> codes;
  std::uint32_t runtime_version = 0;  // the interpreter's, as the version check parsed it
  // How the interpreter marks dictionaries whose keys are all exact str; without
  // `dict_keys_marked`, no dictionary is taken for one.
  DictKeysMark dict_keys_mark;
  bool dict_keys_marked = false;
  // The initialisers of BaseException and Exception, which the inherited-constructor call may
  // call directly (inherited_init.cpp); without `usable`, it never does.
  BaseInitialiser base_exception_init;
  BaseInitialiser exception_init;
  bool base_initialisers_usable = false;
  TracebackCodes traceback_codes;

  [[nodiscard]] PyObject* text(Text id) const noexcept {
    return texts[static_cast<std::size_t>(id)].get();
  }
};

// Storage whose value is constructed at load and never destroyed.
template <class T>
union NeverDestroyed {
  constexpr NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  T value;
};

extern constinit NeverDestroyed<ModuleState> module_state;

inline ModuleState& state() noexcept { return module_state.value; }

// Replaces the state with a fresh one, for a new runtime, abandoning every reference of the old.
void start_fresh_state() noexcept;

// Makes every text constant and the default retry time. Returns -1 with an exception set on
// failure.
int make_text_constants() noexcept;

}  // namespace quorim::errors
