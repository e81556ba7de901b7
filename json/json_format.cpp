// The number and time forms, and the names of value kinds in error texts.
#include <charconv>
#include <cmath>

#include "json/json.h"

namespace json {

// Non-finite values become "null" and zero keeps its sign. Every other value goes through the
// shortest round-trip scientific form from to_chars, which is split into its digits and exponent
// and then laid out in either fixed or exponent notation.
std::string format_double(double x) {
  if (!std::isfinite(x)) return "null";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";

  // Shortest round-trip digits and decimal exponent, from the scientific form "d.ddde±XX".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e_at = sci.find('e');
  // For example, "1.2345e+02" gives the digits "12345" and the exponent 2.
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  {
    std::string_view ex = sci.substr(e_at + 1);
    // from_chars does not accept a leading '+', so it is dropped first.
    if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
  }

  std::string out = negative ? "-" : "";
  const double ax = std::fabs(x);
  // Fixed notation is used for magnitudes in [1e-5, 1e16); all others use exponent notation.
  if (ax >= 1e-5 && ax < 1e16) {
    const int n = static_cast<int>(digits.size());
    // For example, 0.00012 gives the digits "12" and the exponent -4, which becomes "0." followed
    // by three zeros and then "12".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= n) {
      out += digits;
      const int zeros = exponent + 1 - n;
      out.append(static_cast<std::size_t>(zeros), '0');
      out += ".0";
    } else {
      const int whole = exponent + 1;
      out += digits.substr(0, static_cast<std::size_t>(whole));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(whole));
    }
  } else {
    // The exponent is written without padding, for example "1e+20" or "1.5e-7".
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

// Splits the instant into its day and the time since that day's midnight, writes fixed-width
// fields, and always ends with the offset "+00:00".
std::string format_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{ns - day};

  // Written into one buffer: this runs once per picture of an opened gallery.
  char buf[64];
  char* p = buf;
  // Writes exactly `width` digits from right to left, padding with zeros; a wider number would
  // lose its leading digits, which is why the year switches to 5 digits from 10000 on.
  const auto digits = [&p](unsigned long long n, int width) {
    for (int k = width - 1; k >= 0; --k, n /= 10) p[k] = static_cast<char>('0' + n % 10);
    p += width;
  };
  const int y = static_cast<int>(ymd.year());
  if (y < 0) *p++ = '-';
  const unsigned ay = static_cast<unsigned>(y < 0 ? -y : y);
  digits(ay, ay >= 10000 ? 5 : 4);
  *p++ = '-';
  digits(static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  digits(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  digits(static_cast<unsigned long long>(hms.hours().count()), 2);
  *p++ = ':';
  digits(static_cast<unsigned long long>(hms.minutes().count()), 2);
  *p++ = ':';
  digits(static_cast<unsigned long long>(hms.seconds().count()), 2);
  const long long frac = hms.subseconds().count();  // nanoseconds
  // Trims the fraction to 3, 6 or 9 digits. For example, 1500000 ns is not a whole number of
  // milliseconds but is a whole number of microseconds, so it is written as ".001500".
  if (frac != 0) {
    *p++ = '.';
    if (frac % 1000000 == 0)
      digits(static_cast<unsigned long long>(frac / 1000000), 3);
    else if (frac % 1000 == 0)
      digits(static_cast<unsigned long long>(frac / 1000), 6);
    else
      digits(static_cast<unsigned long long>(frac), 9);
  }
  static constexpr char kOffset[] = "+00:00";
  for (const char c : std::string_view(kOffset)) *p++ = c;
  return std::string(buf, p);
}

std::string now_rfc3339() { return format_time(std::chrono::system_clock::now()); }

// Gives the words for a value's kind in error texts; numbers include their value, and floats are
// written through format_double, so 2.0 becomes "floating point `2.0`".
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::string: return "a string";
    case Value::value_t::object: return "a map";
    case Value::value_t::array: return "a sequence";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_double(v.get<double>()) + "`";
    default: return "a value";
  }
}

}  // namespace json
