// The lines of "quorim/errors.py" that traceback entries name, for the classes with a constructor.
//
// The module reports failures as if it were that Python file: each class statement, each
// constructor's definition and each statement of a constructor body that can fail has a line. The
// class table (class_table.hpp) and the bodies read them here; the plain classes' statements are
// in the class table itself.
#pragma once

namespace quorim::errors {

// The import's own entry, "init quorim.errors".
inline constexpr int module_init_line = 1;

// Each constructor's lines: its class statement, its definition, then its body's statements.
struct JobFailedLines {
  int class_statement = 21, definition = 22;
  int store_job_id = 23, store_logs = 24, initialise = 25;
};
struct JobTimeoutLines {
  int class_statement = 28, definition = 29;
  int store_job_id = 30, store_timeout = 31, initialise = 32;
};
struct RateLimitLines {
  int class_statement = 43, definition = 44;
  int store_retry_after = 45, test_retry_after = 46, initialise_with_retry = 47;
  int initialise_exceeded = 49;
};
struct InsufficientCreditsLines {
  int class_statement = 52, definition = 53;
  int store_required = 54, store_available = 55, initialise = 56, compose = 57;
};
struct GpuUnavailableLines {
  int class_statement = 66, definition = 67;
  int store_gpu_type = 68, store_types = 69, compose = 70, read_types = 71, list_types = 72;
  int initialise = 73;
};

inline constexpr JobFailedLines job_failed_lines;
inline constexpr JobTimeoutLines job_timeout_lines;
inline constexpr RateLimitLines rate_limit_lines;
inline constexpr InsufficientCreditsLines insufficient_credits_lines;
inline constexpr GpuUnavailableLines gpu_unavailable_lines;

}  // namespace quorim::errors
