// Traceback entries and the cache of the code objects behind them.
#include "traceback.hpp"

#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <Python.h>
#include <frameobject.h>

#include <cstring>

namespace quorim::errors {
namespace {

// One empty code object per (line, function name), so that each failing statement costs one code
// object for the life of the process. The entry's line is the code object's first line: a new
// frame has executed nothing, and every version reports such a frame, and a traceback entry made
// from it, at that line. The line alone is not a key: an import that failed at a
// constructor's line names "init quorim.errors", a failing call at that line names the
// constructor.
struct CodeCacheEntry {
  int line;
  const char* function_name;
  PyObject* code;  // strong, never released
};

struct CodeCache {
  CodeCacheEntry* entries = nullptr;
  int count = 0;
  int capacity = 0;
};

constexpr int cache_growth = 64;

constinit CodeCache code_cache;

int compare_key(const CodeCacheEntry& entry, int line, const char* function_name) noexcept {
  if (entry.line != line) return entry.line < line ? -1 : 1;
  return std::strcmp(entry.function_name, function_name);
}

// Index of the first entry not below the key, or the count when every entry is below it.
int lower_bound(int line, const char* function_name) noexcept {
  int low = 0;
  int high = code_cache.count;
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (compare_key(code_cache.entries[middle], line, function_name) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

PyObject* cached_code(int line, const char* function_name) noexcept {
  int index = lower_bound(line, function_name);
  if (index < code_cache.count &&
      compare_key(code_cache.entries[index], line, function_name) == 0) {
    return code_cache.entries[index].code;
  }
  return nullptr;
}

// Keeps a reference to `code` under the key. When no room can be had the cache stays as it was.
void cache_code(int line, const char* function_name, PyObject* code) noexcept {
  int index = lower_bound(line, function_name);
  if (index < code_cache.count &&
      compare_key(code_cache.entries[index], line, function_name) == 0) {
    Py_INCREF(code);
    Py_SETREF(code_cache.entries[index].code, code);
    return;
  }
  if (code_cache.count == code_cache.capacity) {
    int capacity = code_cache.capacity + cache_growth;
    auto* grown = static_cast<CodeCacheEntry*>(
        PyMem_Realloc(code_cache.entries, static_cast<size_t>(capacity) * sizeof(CodeCacheEntry)));
    if (grown == nullptr) return;
    code_cache.entries = grown;
    code_cache.capacity = capacity;
  }
  std::memmove(code_cache.entries + index + 1, code_cache.entries + index,
               static_cast<size_t>(code_cache.count - index) * sizeof(CodeCacheEntry));
  Py_INCREF(code);
  code_cache.entries[index] = {line, function_name, code};
  ++code_cache.count;
}

}  // namespace

void add_traceback_entry(const char* function_name, int line) noexcept {
  // The exception being reported is held aside while the entry is made, so that a failed
  // allocation cannot replace it.
  SavedException pending;
  Ref code = Ref::borrow(cached_code(line, function_name));
  if (!code) {
    code = Ref::steal(reinterpret_cast<PyObject*>(
        PyCode_NewEmpty(text_value(Text::file_name).data(), function_name, line)));
    if (!code) {
      pending.drop();
      return;
    }
    cache_code(line, function_name, code.get());
  }
  PyThreadState* thread = PyThreadState_Get();
  Ref frame = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
      thread, reinterpret_cast<PyCodeObject*>(code.get()), state().module_dict.get(), nullptr)));
  if (!frame) {
    PyErr_Clear();
    pending.restore();
    return;
  }
  // PyTraceBack_Here replaces the exception with its own error when it fails; keep our own
  // references to put the reported one back in that case.
  pending.restore(/*keep_copy=*/true);
  if (PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get())) < 0) {
    PyErr_Clear();
    pending.restore();
    return;
  }
  pending.drop();
}

}  // namespace quorim::errors
