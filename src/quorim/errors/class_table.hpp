// The class table and the constructor table: the data that class construction and argument
// binding walk.
#pragma once

#include "bodies.hpp"
#include "source_lines.hpp"
#include "state.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace quorim::errors {

inline constexpr int builtin_exception = -1;  // base of the root class: the built-in Exception
inline constexpr int no_constructor = -1;

struct ClassRow {
  Text name;
  int base;         // row index of the base class, or builtin_exception
  int line;         // source line of the class statement
  int constructor;  // index into constructor_table, or no_constructor
};

inline constexpr ClassRow class_table[] = {
    {Text::QuorimError, builtin_exception, 1, no_constructor},
    {Text::AuthenticationError, 0, 5, no_constructor},
    {Text::NotAuthenticatedError, 1, 9, no_constructor},
    {Text::InvalidAPIKeyError, 1, 13, no_constructor},
    {Text::ExecutionError, 0, 17, no_constructor},
    {Text::JobFailedError, 4, job_failed_lines.class_statement, 0},
    {Text::JobTimeoutError, 4, job_timeout_lines.class_statement, 1},
    {Text::SerializationError, 0, 35, no_constructor},
    {Text::NetworkError, 0, 39, no_constructor},
    {Text::RateLimitError, 0, rate_limit_lines.class_statement, 2},
    {Text::InsufficientCreditsError, 0, insufficient_credits_lines.class_statement, 3},
    {Text::QuotaExceededError, 0, 62, no_constructor},
    {Text::GPUUnavailableError, 0, gpu_unavailable_lines.class_statement, 4},
    {Text::ConfigurationError, 0, 76, no_constructor},
};

inline constexpr std::size_t class_count = std::size(class_table);

// How the binder checks or converts a parameter.
enum class Rule : unsigned char {
  instance,         // `self`: any object
  exact_str,        // exactly str
  list_or_none,     // exactly list, or None
  integer,          // int(value) for numbers other than exact int
  integer_or_none,  // the same, None passing unchanged
  real,             // a C double, as float(value) gives it
};

// What fills a parameter the call leaves empty.
enum class Default : unsigned char { required, empty_str, retry_after, none };

struct Parameter {
  Text name;
  Text annotation;  // unused for `self`, which has none
  Default fallback;
  Rule rule;
};

inline constexpr Parameter self_parameter{Text::self, Text::self, Default::required,
                                          Rule::instance};

struct ConstructorRow {
  Text class_name;
  Text qualname;                // "JobFailedError.__init__"
  const char* function_name;    // the traceback name, "quorim.errors.JobFailedError.__init__"
  int line;                     // the line of the definition; binding failures report it
  std::size_t parameter_count;  // `self` included
  std::array<Parameter, max_parameters> parameters;
  bool has_msg_local;  // the code object lists the local `msg` after the parameters
  BodyCall body;

  [[nodiscard]] constexpr std::size_t minimum() const {
    std::size_t count = 0;
    while (count < parameter_count && parameters[count].fallback == Default::required) ++count;
    return count;
  }
  [[nodiscard]] constexpr std::size_t maximum() const { return parameter_count; }
  [[nodiscard]] constexpr std::size_t local_count() const {
    return parameter_count + (has_msg_local ? 1 : 0);
  }
  // The tuple that `__defaults__` shows; every optional parameter here has the same default.
  [[nodiscard]] constexpr Default defaults() const {
    return minimum() == parameter_count ? Default::required
                                        : parameters[parameter_count - 1].fallback;
  }
};

inline constexpr ConstructorRow constructor_table[] = {
    {Text::JobFailedError,
     Text::JobFailedError__init__,
     "quorim.errors.JobFailedError.__init__",
     job_failed_lines.definition,
     4,
     {self_parameter,
      {Text::job_id, Text::annotation_str, Default::required, Rule::exact_str},
      {Text::message, Text::annotation_str, Default::required, Rule::exact_str},
      {Text::logs, Text::annotation_str, Default::empty_str, Rule::exact_str}},
     false,
     &call_body<&job_failed_body>},
    {Text::JobTimeoutError,
     Text::JobTimeoutError__init__,
     "quorim.errors.JobTimeoutError.__init__",
     job_timeout_lines.definition,
     3,
     {self_parameter,
      {Text::job_id, Text::annotation_str, Default::required, Rule::exact_str},
      {Text::timeout_seconds, Text::annotation_int, Default::required, Rule::integer}},
     false,
     &call_body<&job_timeout_body>},
    {Text::RateLimitError,
     Text::RateLimitError__init__,
     "quorim.errors.RateLimitError.__init__",
     rate_limit_lines.definition,
     2,
     {self_parameter,
      {Text::retry_after, Text::annotation_int_or_none, Default::retry_after,
       Rule::integer_or_none}},
     false,
     &call_body<&rate_limit_body>},
    {Text::InsufficientCreditsError,
     Text::InsufficientCreditsError__init__,
     "quorim.errors.InsufficientCreditsError.__init__",
     insufficient_credits_lines.definition,
     3,
     {self_parameter,
      {Text::required, Text::annotation_float, Default::required, Rule::real},
      {Text::available, Text::annotation_float, Default::required, Rule::real}},
     false,
     &call_body<&insufficient_credits_body>},
    {Text::GPUUnavailableError,
     Text::GPUUnavailableError__init__,
     "quorim.errors.GPUUnavailableError.__init__",
     gpu_unavailable_lines.definition,
     3,
     {self_parameter,
      {Text::gpu_type, Text::annotation_str, Default::required, Rule::exact_str},
      {Text::available_types, Text::annotation_list, Default::none, Rule::list_or_none}},
     true,
     &call_body<&gpu_unavailable_body>},
};

static_assert(std::size(constructor_table) == constructor_count);

// The row of the constructor of `class_name`, for the bodies to name their traceback entries.
consteval const ConstructorRow& constructor_of(Text class_name) {
  for (const ConstructorRow& row : constructor_table) {
    if (row.class_name == class_name) return row;
  }
  return constructor_table[constructor_count];  // out of bounds: not a constant, fails the build
}

namespace table_checks {

constexpr bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

constexpr bool classes_are_well_formed() {
  std::size_t constructors_seen = 0;
  for (std::size_t i = 0; i < class_count; ++i) {
    const ClassRow& row = class_table[i];
    // Each class is built from a base that already stands in the module namespace.
    if (i == 0 ? row.base != builtin_exception
               : (row.base < 0 || static_cast<std::size_t>(row.base) >= i))
      return false;
    if (i > 0 && row.line <= class_table[i - 1].line) return false;
    if (row.constructor != no_constructor) {
      // Constructors appear in class order, each right below its class statement.
      if (static_cast<std::size_t>(row.constructor) != constructors_seen) return false;
      const ConstructorRow& constructor = constructor_table[constructors_seen];
      if (constructor.class_name != row.name || constructor.line != row.line + 1) return false;
      ++constructors_seen;
    }
  }
  return constructors_seen == constructor_count;
}

constexpr bool constructors_are_well_formed() {
  for (const ConstructorRow& row : constructor_table) {
    std::string_view name = text_value(row.class_name);
    std::string_view qualname = text_value(row.qualname);
    std::string_view function_name = row.function_name;
    if (qualname.substr(0, name.size()) != name || qualname.substr(name.size()) != ".__init__")
      return false;
    if (!function_name.starts_with("quorim.errors.") || !ends_with(function_name, qualname) ||
        function_name.size() != qualname.size() + 14)
      return false;
    if (row.parameter_count < 2 || row.parameter_count > max_parameters) return false;
    if (row.parameters[0].rule != Rule::instance) return false;
    // Required parameters come first, and the optional ones share the default of `__defaults__`.
    for (std::size_t i = row.minimum(); i < row.parameter_count; ++i) {
      if (row.parameters[i].fallback != row.defaults()) return false;
    }
    for (std::size_t i = 1; i < row.parameter_count; ++i) {
      if (row.parameters[i].rule == Rule::instance) return false;
    }
  }
  return true;
}

static_assert(classes_are_well_formed(), "class_table: bad base order, line or constructor link");
static_assert(constructors_are_well_formed(), "constructor_table: bad names or parameters");

}  // namespace table_checks

}  // namespace quorim::errors
