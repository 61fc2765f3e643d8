// The bodies of JobFailedError and JobTimeoutError.
#include "bodies.hpp"
#include "class_table.hpp"
#include "inherited_init.hpp"
#include "message.hpp"
#include "support.hpp"
#include "traceback.hpp"

namespace quorim::errors {

// Stores both attributes before the steps that build the message and run the inherited
// constructor, so an instance whose construction stops there still carries them. Each failing step
// returns through fail_at with its own line.
PyObject* job_failed_body(PyObject* function, PyObject* self, PyObject* job_id, PyObject* message,
                          PyObject* logs) noexcept {
  constexpr const char* name = constructor_of(Text::JobFailedError).function_name;
  constexpr const JobFailedLines& line = job_failed_lines;
  const ModuleState& s = state();
  if (set_attribute(self, s.text(Text::job_id), job_id) < 0)
    return fail_at(name, line.store_job_id);
  if (set_attribute(self, s.text(Text::logs), logs) < 0) return fail_at(name, line.store_logs);
  InheritedInit inherited;
  // Preparing comes before composing, so an empty class cell is reported ahead of a failure to
  // build the message.
  if (inherited.prepare(function, self) < 0) return fail_at(name, line.initialise);
  // Both are read with the str macros and not converted here, so `job_id` and `message` must
  // already be str.
  Ref text = Ref::steal(
      compose_message(Fixed<Text::job_prefix>{}, job_id, Fixed<Text::job_failed>{}, message));
  if (!text) return fail_at(name, line.initialise);
  if (inherited.call(text.get()) < 0) return fail_at(name, line.initialise);
  Py_RETURN_NONE;
}

PyObject* job_timeout_body(PyObject* function, PyObject* self, PyObject* job_id,
                           PyObject* timeout_seconds) noexcept {
  constexpr const char* name = constructor_of(Text::JobTimeoutError).function_name;
  constexpr const JobTimeoutLines& line = job_timeout_lines;
  const ModuleState& s = state();
  if (set_attribute(self, s.text(Text::job_id), job_id) < 0)
    return fail_at(name, line.store_job_id);
  // The attribute keeps the object as passed; only the message uses its text form.
  if (set_attribute(self, s.text(Text::timeout_seconds), timeout_seconds) < 0)
    return fail_at(name, line.store_timeout);
  InheritedInit inherited;
  if (inherited.prepare(function, self) < 0) return fail_at(name, line.initialise);
  IntegerText seconds;
  // `seconds` may hold the digits in its own buffer, so it has to live until compose_message
  // returns.
  if (seconds.set(timeout_seconds) < 0) return fail_at(name, line.initialise);
  Ref text =
      Ref::steal(compose_message(Fixed<Text::job_prefix>{}, job_id, Fixed<Text::job_timed_out>{},
                                 seconds, Fixed<Text::job_seconds>{}));
  if (!text) return fail_at(name, line.initialise);
  if (inherited.call(text.get()) < 0) return fail_at(name, line.initialise);
  Py_RETURN_NONE;
}

}  // namespace quorim::errors
