// The text constants of the module: every string it uses after import, as compiled-in data.
#pragma once

#include "build_settings.hpp"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace quorim::errors {

// Every string the module uses after import, made once by `make_text_constants` and interned,
// so that dictionary and attribute lookups by them can succeed on identity. The enumerators that
// name a Python identifier are spelled like it.
enum class Text : std::uint8_t {
  // Class names, in class-table order.
  QuorimError,
  AuthenticationError,
  NotAuthenticatedError,
  InvalidAPIKeyError,
  ExecutionError,
  JobFailedError,
  JobTimeoutError,
  SerializationError,
  NetworkError,
  RateLimitError,
  InsufficientCreditsError,
  QuotaExceededError,
  GPUUnavailableError,
  ConfigurationError,
  // Qualified constructor names, in constructor-table order.
  JobFailedError__init__,
  JobTimeoutError__init__,
  RateLimitError__init__,
  InsufficientCreditsError__init__,
  GPUUnavailableError__init__,
  // Parameter, attribute and local names.
  self,
  job_id,
  message,
  logs,
  timeout_seconds,
  retry_after,
  required,
  available,
  gpu_type,
  available_types,
  msg,
  // Annotation texts.
  annotation_str,
  annotation_int,
  annotation_int_or_none,
  annotation_float,
  annotation_list,
  // Names used by module and class construction.
  module_name,
  file_name,
  __init__,
  __module__,
  __qualname__,
  __prepare__,
  __mro_entries__,
  __orig_bases__,
  __test__,
  super,
  // Message pieces.
  job_prefix,
  job_failed,
  job_timed_out,
  job_seconds,
  rate_limit_retry,
  rate_limit_seconds,
  rate_limit_exceeded,
  credits_need,
  credits_have,
  credits_tail,
  gpu_prefix,
  gpu_not_available,
  gpu_available,
  list_separator,
  subclass_note,
};

struct TextEntry {
  Text id;
  std::string_view value;
};

// The subclass note explains why an exact-type check refused a subclass of str or list.
#define QUORIM_SUBCLASS_NOTE                                                                 \
  "Constructor arguments are typed from their annotations more strictly than PEP 484 asks: " \
  "subclasses of built-in types are rejected. Build quorim with "                            \
  "QUORIM_STRICT_ARGUMENT_TYPES=OFF to accept them."

inline constexpr TextEntry text_table[] = {
    {Text::QuorimError, "QuorimError"},
    {Text::AuthenticationError, "AuthenticationError"},
    {Text::NotAuthenticatedError, "NotAuthenticatedError"},
    {Text::InvalidAPIKeyError, "InvalidAPIKeyError"},
    {Text::ExecutionError, "ExecutionError"},
    {Text::JobFailedError, "JobFailedError"},
    {Text::JobTimeoutError, "JobTimeoutError"},
    {Text::SerializationError, "SerializationError"},
    {Text::NetworkError, "NetworkError"},
    {Text::RateLimitError, "RateLimitError"},
    {Text::InsufficientCreditsError, "InsufficientCreditsError"},
    {Text::QuotaExceededError, "QuotaExceededError"},
    {Text::GPUUnavailableError, "GPUUnavailableError"},
    {Text::ConfigurationError, "ConfigurationError"},
    {Text::JobFailedError__init__, "JobFailedError.__init__"},
    {Text::JobTimeoutError__init__, "JobTimeoutError.__init__"},
    {Text::RateLimitError__init__, "RateLimitError.__init__"},
    {Text::InsufficientCreditsError__init__, "InsufficientCreditsError.__init__"},
    {Text::GPUUnavailableError__init__, "GPUUnavailableError.__init__"},
    {Text::self, "self"},
    {Text::job_id, "job_id"},
    {Text::message, "message"},
    {Text::logs, "logs"},
    {Text::timeout_seconds, "timeout_seconds"},
    {Text::retry_after, "retry_after"},
    {Text::required, "required"},
    {Text::available, "available"},
    {Text::gpu_type, "gpu_type"},
    {Text::available_types, "available_types"},
    {Text::msg, "msg"},
    {Text::annotation_str, "str"},
    {Text::annotation_int, "int"},
    {Text::annotation_int_or_none, "int | None"},
    {Text::annotation_float, "float"},
    {Text::annotation_list, "list"},
    {Text::module_name, "quorim.errors"},
    {Text::file_name, "quorim/errors.py"},
    {Text::__init__, "__init__"},
    {Text::__module__, "__module__"},
    {Text::__qualname__, "__qualname__"},
    {Text::__prepare__, "__prepare__"},
    {Text::__mro_entries__, "__mro_entries__"},
    {Text::__orig_bases__, "__orig_bases__"},
    {Text::__test__, "__test__"},
    {Text::super, "super"},
    {Text::job_prefix, "Job "},
    {Text::job_failed, " failed: "},
    {Text::job_timed_out, " timed out after "},
    {Text::job_seconds, " seconds"},
    {Text::rate_limit_retry, "Rate limit exceeded. Retry after "},
    {Text::rate_limit_seconds, " seconds."},
    {Text::rate_limit_exceeded, "Rate limit exceeded."},
    {Text::credits_need, "Insufficient credits: need $"},
    {Text::credits_have, ", have $"},
    {Text::credits_tail, ". Add credits at https://" QUORIM_BILLING_HOST "/billing"},
    {Text::gpu_prefix, "GPU type '"},
    {Text::gpu_not_available, "' is not available"},
    {Text::gpu_available, ". Available: "},
    {Text::list_separator, ", "},
    {Text::subclass_note, QUORIM_SUBCLASS_NOTE},
};

inline constexpr std::size_t text_count = std::size(text_table);

constexpr bool text_table_is_in_enum_order() {
  for (std::size_t i = 0; i < text_count; ++i) {
    if (static_cast<std::size_t>(text_table[i].id) != i) return false;
  }
  return static_cast<std::size_t>(Text::subclass_note) + 1 == text_count;
}
static_assert(text_table_is_in_enum_order(), "text_table must list every Text once, in order");

constexpr std::string_view text_value(Text id) {
  return text_table[static_cast<std::size_t>(id)].value;
}

// The summed length of fixed message pieces, known when the module is compiled.
template <Text... Pieces>
inline constexpr Py_ssize_t fixed_length =
    (static_cast<Py_ssize_t>(text_value(Pieces).size()) + ...);

}  // namespace quorim::errors
