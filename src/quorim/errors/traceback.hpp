// Traceback entries that point failures at lines of "quorim/errors.py".
#pragma once

#include <Python.h>

namespace quorim::errors {

// Adds one entry for `function_name` at `line` to the traceback of the exception currently set.
// The exception stays set, except when the entry's code object cannot be made: then the error of
// that failure replaces it. `function_name` must outlive the process (a string literal).
void add_traceback_entry(const char* function_name, int line) noexcept;

// Adds the entry and returns null, for the failure returns of constructors.
inline PyObject* fail_at(const char* function_name, int line) noexcept {
  add_traceback_entry(function_name, line);
  return nullptr;
}

}  // namespace quorim::errors
