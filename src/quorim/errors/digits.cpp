// Decimal text written by the module itself.
#include "digits.hpp"

#include <bit>
#include <cstdint>

namespace quorim::errors {
namespace {

__extension__ typedef unsigned __int128 Wide;  // GCC and Clang; 120 bits are used

// Writes the digits of `value` so that they end right before `end`; returns the first.
char* write_unsigned(Wide value, char* end) noexcept {
  // Below 2^64 the narrower division is much cheaper.
  while (value > UINT64_MAX) {
    *--end = static_cast<char>('0' + static_cast<unsigned>(value % 10));
    value /= 10;
  }
  auto narrow = static_cast<std::uint64_t>(value);
  do {
    *--end = static_cast<char>('0' + narrow % 10);
    narrow /= 10;
  } while (narrow != 0);
  return end;
}

}  // namespace

char* write_integer_digits(long long value, char* end) noexcept {
  // The magnitude as unsigned, so that the most negative value has one too.
  const std::uint64_t magnitude =
      value < 0 ? 0ULL - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char* start = write_unsigned(magnitude, end);
  if (value < 0) *--start = '-';
  return start;
}

std::size_t write_two_decimals(double amount, char* buffer) noexcept {
  // |amount| = mantissa * 2^scale exactly, read from the IEEE 754 fields.
  const auto bits = std::bit_cast<std::uint64_t>(amount);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF) return 0;  // an infinity or a NaN
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int scale = (biased == 0 ? 1 : biased) - 1075;
  const Wide hundredfold_exact = static_cast<Wide>(mantissa) * 100;  // below 2^60
  // From a scale of -64 down the hundredfold is below 2^-4: no cents at all.
  Wide cents = 0;
  if (scale >= 0) {
    if (scale > 60) return 0;
    cents = hundredfold_exact << scale;
  } else if (scale > -64) {
    const int shift = -scale;
    cents = hundredfold_exact >> shift;
    const Wide remainder = hundredfold_exact & ((static_cast<Wide>(1) << shift) - 1);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (cents & 1) != 0)) ++cents;
  }
  char text[digits_capacity];
  char* end = text + digits_capacity;
  *--end = static_cast<char>('0' + static_cast<unsigned>(cents % 10));
  *--end = static_cast<char>('0' + static_cast<unsigned>(cents / 10 % 10));
  *--end = '.';
  char* start = write_unsigned(cents / 100, end);
  if ((bits >> 63) != 0) *--start = '-';
  std::size_t length = 0;
  while (start != text + digits_capacity) buffer[length++] = *start++;
  return length;
}

}  // namespace quorim::errors
