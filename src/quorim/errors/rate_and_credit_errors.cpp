// The bodies of RateLimitError and InsufficientCreditsError.
#include "bodies.hpp"
#include "class_table.hpp"
#include "digits.hpp"
#include "inherited_init.hpp"
#include "message.hpp"
#include "support.hpp"
#include "traceback.hpp"

#include <cstring>

namespace quorim::errors {
namespace {

// The amount as money, the text format(amount, ".2f") gives: the module's own exact digits for
// the amounts they cover, else the float formatter's, which that format also writes unchanged
// (no fill, width, grouping or sign option). ASCII either way.
class TwoDecimals {
public:
  TwoDecimals() = default;
  TwoDecimals(const TwoDecimals&) = delete;
  TwoDecimals& operator=(const TwoDecimals&) = delete;
  ~TwoDecimals() { PyMem_Free(formatted_); }

  // Returns -1 with an exception set on failure.
  int set(double amount) noexcept {
    if constexpr (take_shortcuts) {
      length_ = write_two_decimals(amount, digits_);
      if (length_ != 0) return 0;
    }
    formatted_ = PyOS_double_to_string(amount, 'f', 2, 0, nullptr);
    if (formatted_ == nullptr) return -1;
    length_ = std::strlen(formatted_);
    return 0;
  }
  [[nodiscard]] Ascii text() const noexcept {
    return {formatted_ != nullptr ? formatted_ : digits_, static_cast<Py_ssize_t>(length_)};
  }

private:
  char digits_[digits_capacity];
  char* formatted_ = nullptr;  // the formatter's, owned
  std::size_t length_ = 0;
};

int store_new_float(PyObject* self, Text name, double amount) noexcept {
  Ref number = Ref::steal(PyFloat_FromDouble(amount));
  if (!number) return -1;
  return set_attribute(self, state().text(name), number.get());
}

}  // namespace

PyObject* rate_limit_body(PyObject* function, PyObject* self, PyObject* retry_after) noexcept {
  constexpr const char* name = constructor_of(Text::RateLimitError).function_name;
  constexpr const RateLimitLines& line = rate_limit_lines;
  const ModuleState& s = state();
  if (set_attribute(self, s.text(Text::retry_after), retry_after) < 0)
    return fail_at(name, line.store_retry_after);
  int retry = truth_test(retry_after);
  if (retry < 0) return fail_at(name, line.test_retry_after);
  if (retry == 0) {
    // Without a retry time the message is the fixed text itself; no string is made.
    if (call_inherited_init(function, self, s.text(Text::rate_limit_exceeded)) < 0)
      return fail_at(name, line.initialise_exceeded);
    Py_RETURN_NONE;
  }
  InheritedInit inherited;
  if (inherited.prepare(function, self) < 0) return fail_at(name, line.initialise_with_retry);
  IntegerText seconds;
  if (seconds.set(retry_after) < 0) return fail_at(name, line.initialise_with_retry);
  Ref text = Ref::steal(
      compose_message(Fixed<Text::rate_limit_retry>{}, seconds, Fixed<Text::rate_limit_seconds>{}));
  if (!text) return fail_at(name, line.initialise_with_retry);
  if (inherited.call(text.get()) < 0) return fail_at(name, line.initialise_with_retry);
  Py_RETURN_NONE;
}

PyObject* insufficient_credits_body(PyObject* function, PyObject* self, double required,
                                    double available) noexcept {
  constexpr const char* name = constructor_of(Text::InsufficientCreditsError).function_name;
  constexpr const InsufficientCreditsLines& line = insufficient_credits_lines;
  if (store_new_float(self, Text::required, required) < 0)
    return fail_at(name, line.store_required);
  if (store_new_float(self, Text::available, available) < 0)
    return fail_at(name, line.store_available);
  InheritedInit inherited;
  if (inherited.prepare(function, self) < 0) return fail_at(name, line.initialise);
  // The amounts are formatted from the bound numbers again, never from the stored attributes.
  TwoDecimals required_text, available_text;
  if (required_text.set(required) < 0 || available_text.set(available) < 0)
    return fail_at(name, line.compose);
  Ref text = Ref::steal(compose_message(Fixed<Text::credits_need>{}, required_text.text(),
                                        Fixed<Text::credits_have>{}, available_text.text(),
                                        Fixed<Text::credits_tail>{}));
  if (!text) return fail_at(name, line.compose);
  if (inherited.call(text.get()) < 0) return fail_at(name, line.initialise);
  Py_RETURN_NONE;
}

}  // namespace quorim::errors
