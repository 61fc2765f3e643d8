// Decimal text written by the module itself, character for character what the interpreter's own
// formatting writes for the values it covers.
#pragma once

#include <cstddef>

namespace quorim::errors {

// Room for the text of any value the writers below cover.
inline constexpr std::size_t digits_capacity = 48;

// Writes the decimal digits of `value`, with a leading "-" when negative, as int's text form
// does, so that the text ends right before `end`; returns its first character.
char* write_integer_digits(long long value, char* end) noexcept;

// Writes `amount` as format(amount, ".2f") does into `buffer` (digits_capacity characters) and
// returns the length, or returns 0 for an amount it does not cover: a non-finite one, or one of
// 2^113 or more. The text is exact: the double's exact value, a whole number times a power of
// two, is scaled by 100 and rounded to the nearest whole number, a half to the even one, in
// integer arithmetic; the sign is the double's own, negative zero included.
std::size_t write_two_decimals(double amount, char* buffer) noexcept;

}  // namespace quorim::errors
