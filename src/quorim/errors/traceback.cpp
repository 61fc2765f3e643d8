// Traceback entries and the code objects behind them.
#include "traceback.hpp"

#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <Python.h>
#include <frameobject.h>

#include <cstring>
#include <new>
#include <utility>

namespace quorim::errors {
namespace {

// The array grows by this many entries whenever it is full.
constexpr int growth = 64;

// The line alone is not a key: an import that failed at a constructor's line names "init
// quorim.errors", a failing call at that line names the constructor.
int compare_key(int entry_line, const char* entry_function, int line,
                const char* function_name) noexcept {
  if (entry_line != line) return entry_line < line ? -1 : 1;
  return std::strcmp(entry_function, function_name);
}

}  // namespace

int TracebackCodes::lower_bound(int line, const char* function_name) const noexcept {
  int low = 0;
  int high = count_;
  while (low < high) {
    int middle = low + (high - low) / 2;
    const Entry& entry = entries_[middle];
    if (compare_key(entry.line, entry.function_name, line, function_name) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

PyObject* TracebackCodes::find(int line, const char* function_name) const noexcept {
  int index = lower_bound(line, function_name);
  if (index == count_) return nullptr;
  const Entry& entry = entries_[index];
  return compare_key(entry.line, entry.function_name, line, function_name) == 0 ? entry.code.get()
                                                                                : nullptr;
}

bool TracebackCodes::grow() noexcept {
  const int capacity = capacity_ + growth;
  auto* grown = static_cast<Entry*>(PyMem_Malloc(static_cast<size_t>(capacity) * sizeof(Entry)));
  if (grown == nullptr) return false;
  for (int i = 0; i < count_; ++i) {
    new (&grown[i]) Entry{entries_[i].line, entries_[i].function_name, std::move(entries_[i].code)};
    entries_[i].~Entry();
  }
  PyMem_Free(entries_);
  entries_ = grown;
  capacity_ = capacity;
  return true;
}

void TracebackCodes::add(int line, const char* function_name, PyObject* code) noexcept {
  const int index = lower_bound(line, function_name);
  if (count_ == capacity_ && !grow()) return;
  // Moves the entries from `index` on one place up, the last into the unused slot.
  new (&entries_[count_]) Entry{line, function_name, Ref()};
  for (int i = count_; i > index; --i) {
    entries_[i].line = entries_[i - 1].line;
    entries_[i].function_name = entries_[i - 1].function_name;
    entries_[i].code = std::move(entries_[i - 1].code);
  }
  entries_[index] = Entry{line, function_name, Ref::borrow(code)};
  ++count_;
}

void add_traceback_entry(const char* function_name, int line) noexcept {
  // The exception being reported is held aside while the entry is made, so that a failed
  // allocation cannot replace it.
  SavedException pending;
  TracebackCodes& codes = state().traceback_codes;
  Ref code = Ref::borrow(codes.find(line, function_name));
  if (!code) {
    // A new frame has executed nothing, and every version reports such a frame, and an entry
    // made from it, at its code's first line: the entry's line.
    code = Ref::steal(reinterpret_cast<PyObject*>(
        PyCode_NewEmpty(text_value(Text::file_name).data(), function_name, line)));
    if (!code) {
      pending.drop();
      return;
    }
    codes.add(line, function_name, code.get());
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
