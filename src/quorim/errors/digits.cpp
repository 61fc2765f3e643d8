// Decimal text written by the module itself.
#include "digits.hpp"

#include <bit>
#include <cstdint>
#include <limits>

namespace quorim::errors {
namespace {

// The writers read a double's IEEE 754 fields and take a long long's magnitude as 64 bits: true of
// every target the module is built for (x86-64 and 64-bit Arm among them), and checked here so
// that another one stops the build instead of writing wrong digits.
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == sizeof(std::uint64_t));
static_assert(sizeof(long long) == sizeof(std::uint64_t));

// Writes the digits of `value` so that they end right before `end`; returns the first.
char* write_unsigned(std::uint64_t value, char* end) noexcept {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// Writes the digits of `mantissa * 2^shift`, a whole number below 2^128 (mantissa below 2^64,
// shift below 64), so that they end right before `end`; returns the first. The number is held in
// 32-bit limbs and divided by 10^9 with 64-bit arithmetic alone, which every compiler has.
char* write_shifted(std::uint64_t mantissa, int shift, char* end) noexcept {
  const std::uint64_t low = mantissa << shift;
  const std::uint64_t high = shift == 0 ? 0 : mantissa >> (64 - shift);
  std::uint32_t limbs[4] = {static_cast<std::uint32_t>(high >> 32),
                            static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(low >> 32),
                            static_cast<std::uint32_t>(low)};
  constexpr std::uint32_t chunk = 1'000'000'000;
  while (limbs[0] != 0 || limbs[1] != 0) {
    std::uint64_t remainder = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t current = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(current / chunk);
      remainder = current % chunk;
    }
    // Nine digits, leading zeros included: more digits follow in front.
    for (int i = 0; i < 9; ++i) {
      *--end = static_cast<char>('0' + remainder % 10);
      remainder /= 10;
    }
  }
  return write_unsigned((static_cast<std::uint64_t>(limbs[2]) << 32) | limbs[3], end);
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
  if (scale > 60) return 0;
  char text[digits_capacity];
  char* end = text + digits_capacity;
  char* start = nullptr;
  if (scale >= 0) {
    // A whole number: its digits, and no cents.
    *--end = '0';
    *--end = '0';
    *--end = '.';
    start = write_shifted(mantissa, scale, end);
  } else {
    // The hundredfold, below 2^60, rounded to whole cents, a half to the even one. From a scale
    // of -64 down it is below 2^-4: no cents at all.
    const std::uint64_t hundredfold = mantissa * 100;
    std::uint64_t cents = 0;
    if (scale > -64) {
      const int shift = -scale;
      cents = hundredfold >> shift;
      const std::uint64_t remainder = hundredfold & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (remainder > half || (remainder == half && (cents & 1) != 0)) ++cents;
    }
    *--end = static_cast<char>('0' + cents % 10);
    *--end = static_cast<char>('0' + cents / 10 % 10);
    *--end = '.';
    start = write_unsigned(cents / 100, end);
  }
  if ((bits >> 63) != 0) *--start = '-';
  std::size_t length = 0;
  while (start != text + digits_capacity) buffer[length++] = *start++;
  return length;
}

}  // namespace quorim::errors
