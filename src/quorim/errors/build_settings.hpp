// The settings a build of the module is made with, checked where the compiler can check them.
#pragma once

#include <cstddef>
#include <string_view>

#ifndef QUORIM_BILLING_HOST
#error "QUORIM_BILLING_HOST must name the host of the billing page"
#endif
#ifndef QUORIM_STRICT_ARGUMENT_TYPES
#define QUORIM_STRICT_ARGUMENT_TYPES 1
#endif
// 0 builds the module without its shortcuts, the routines that stand in for the interpreter's own
// calls where no caller can tell them apart (docs/performance.md). Only the tests build it so, to
// compare the two.
#ifndef QUORIM_SHORTCUTS
#define QUORIM_SHORTCUTS 1
#endif

namespace quorim::errors {

inline constexpr bool take_shortcuts = QUORIM_SHORTCUTS;
inline constexpr bool strict_argument_types = QUORIM_STRICT_ARGUMENT_TYPES;

// The billing host reaches the message as compiled-in text; it must be a plain host name with an
// optional port, whatever the build was given.
constexpr bool is_host_name(std::string_view host) {
  std::size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    char c = name[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if ((!alnum && c != '-') || ++label > 63) return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number >= 1 && number <= 65535;
}
static_assert(is_host_name(QUORIM_BILLING_HOST), "QUORIM_BILLING_HOST must be a host name");

}  // namespace quorim::errors
