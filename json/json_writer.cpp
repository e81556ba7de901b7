// The compact and indented text forms.
#include "json/json.h"

namespace json {

namespace {

void write_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t bad = 0;  // length of an ill-formed sequence at i
    if (c >= 0x80) {
      const Utf8Char u = decode_utf8(s, i);
      if (u.code_point >= 0) {
        i += u.length;
        continue;
      }
      bad = u.length;
    }
    // Flush the pending unescaped run before writing the replacement for the byte or sequence at
    // i.
    out.append(s, run, i - run);
    // An ill-formed sequence is skipped whole, with its length from decode_utf8, so it yields one
    // U+FFFD; any other escaped byte advances by one.
    i += bad ? bad : 1;
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (bad) {
          out += "\xEF\xBF\xBD";  // not UTF-8: U+FFFD, so the output stays valid UTF-8
        } else {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

// An indent below zero gives the compact form, with no line breaks and ":" as the separator.
// Otherwise each element goes on its own line, indented by indent times its depth. Example with
// indent 2: [1,2] becomes "[\n  1,\n  2\n]".
void write(std::string& out, const Value& v, int indent, int level) {
  const auto newline = [&](int lvl) {
    if (indent < 0) return;
    out += '\n';
    const int width = indent * lvl;
    out.append(static_cast<std::size_t>(width), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: out += format_double(v.get<double>()); break;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::binary: {  // not produced by the reader; written as a list of bytes
      Value bytes = Value::array();
      for (const std::uint8_t b : v.get_binary()) bytes.push_back(b);
      // Written at the same level, so the byte list is indented like any other array.
      write(out, bytes, indent, level);
      break;
    }
    case Value::value_t::array: {
      // Empty containers are written as "[]" or "{}" in both forms, with no line break inside.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        // The comma goes before the line break, so in the indented form each line ends with it.
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write(out, item, indent, level + 1);
      }
      newline(level);
      out += ']';
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write_string(out, key);
        out += indent < 0 ? ":" : ": ";
        write(out, item, indent, level + 1);
      }
      newline(level);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string to_compact(const Value& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

}  // namespace json
