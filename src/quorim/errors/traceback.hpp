// Traceback entries that point failures at lines of "quorim/errors.py".
#pragma once

#include "ref.hpp"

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

// The code objects behind the entries, one per (line, function name), so that each failing
// statement costs one code object for the life of the process. Kept in the module state.
class TracebackCodes {
public:
  // The code object made for the key, borrowed, or null.
  [[nodiscard]] PyObject* find(int line, const char* function_name) const noexcept;
  // Keeps a reference to `code` under the key; when no room can be had, stays as it was.
  void add(int line, const char* function_name, PyObject* code) noexcept;

private:
  struct Entry {
    int line;
    const char* function_name;
    Ref code;
  };

  [[nodiscard]] int lower_bound(int line, const char* function_name) const noexcept;
  [[nodiscard]] bool grow() noexcept;

  Entry* entries_ = nullptr;  // sorted by (line, function name)
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace quorim::errors
