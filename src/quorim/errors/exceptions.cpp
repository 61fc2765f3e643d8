// Raising the module's own exceptions.
#include "exceptions.hpp"

#include "ref.hpp"

#include <cstdarg>

namespace quorim::errors {

PyObject* raise_error(PyObject* type, const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  Ref message = Ref::steal(PyUnicode_FromFormatV(format, arguments));
  // The argument list is closed before the result is tested, so both outcomes pass through va_end;
  // `message` keeps its reference until return.
  va_end(arguments);
  if (message) PyErr_SetObject(type, message.get());
  return nullptr;
}

}  // namespace quorim::errors
