#include "core/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorel::json {

namespace {

bool isPlainName(std::string_view key) {
  if (key.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(key[0])) return false;
  for (char c : key) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// "line L, column C (byte B)" of the byte at 1-based offset `byte` (one past the end for an
// error at the end). Lines are counted by "\n"; columns in characters, a UTF-8 sequence being
// one, so that the column is where an editor shows it.
std::string position(std::string_view text, std::size_t byte) {
  const std::string_view before = text.substr(0, byte > 0 ? byte - 1 : 0);
  const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t column = 1;
  for (char c : before.substr(lineStart)) column += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " + std::to_string(byte) + ")";
}

}  // namespace

std::string DecodeError::message() const { return path.empty() ? reason : path + ": " + reason; }

std::string Node::childPath(std::string_view key) const {
  if (isPlainName(key)) return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  return path_ + "[" + dump(Value(std::string(key))) + "]";
}

std::string Node::childPath(std::size_t index) const { return path_ + "[" + std::to_string(index) + "]"; }

DecodeError Node::expected(std::string_view what) const {
  return error("expected " + std::string(what) + ", got " + describe(*value_));
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::string:
      return "a string";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    default:
      return dump(value);
  }
}

Result<Value> parse(std::string_view text) {
  auto invalidAt = [text](std::size_t byte) {
    return std::unexpected(DecodeError{"", "not valid JSON at " + position(text, byte)});
  };
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk" would read as "{}".
  // JSON allows no NUL byte anywhere (inside strings it must be escaped): the first one is the error.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) return invalidAt(nul + 1);
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const Value::parse_error& e) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::unexpected(DecodeError{"", "empty document"});
    return invalidAt(e.byte);
  } catch (const Value::out_of_range&) {
    return std::unexpected(DecodeError{"", "not valid JSON: a number beyond the range of a double (±1.8e308)"});
  } catch (const std::exception& e) {
    return std::unexpected(DecodeError{"", std::string("not valid JSON: ") + e.what()});
  }
}

std::string dump(const Value& value, bool pretty) {
  return value.dump(pretty ? 2 : -1, ' ', false, Value::error_handler_t::replace);
}

Fields::Fields(const Node& node) : node_(node) {
  if (!node.value().is_object()) error_ = node.expected("an object");
}

const Value* Fields::find(std::string_view key) const {
  if (!ok()) return nullptr;
  const Value& v = node_.value();
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

Object::Object(Value& out) : out_(&out) { out = Value::object(); }

Value& Object::slot(std::string_view key) { return (*out_)[std::string(key)]; }

double shortestDouble(float value) {
  if (!std::isfinite(value)) return value;
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  double out = 0;
  std::from_chars(buf, end, out);
  return out;
}

namespace detail {

namespace {

std::string rangeText(std::int64_t min, std::int64_t max) {
  return "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

Result<std::int64_t> readSigned(const Node& node, std::int64_t min, std::int64_t max) {
  const Value& v = node.value();
  switch (v.type()) {
    case Value::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      if (i < min || i > max) return std::unexpected(node.error(rangeText(min, max) + ", got " + describe(v)));
      return i;
    }
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (max < 0 || u > static_cast<std::uint64_t>(max))
        return std::unexpected(node.error(rangeText(min, max) + ", got " + describe(v)));
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d)) return std::unexpected(node.expected("an integer"));
      // Every int64 bound converts to a double no further from zero than the bound itself
      // except 2^63 - 1, which rounds up to 2^63: compare against 2^63 exclusively.
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::unexpected(node.error(rangeText(min, max) + ", got " + describe(v)));
      auto i = static_cast<std::int64_t>(d);
      if (i < min || i > max) return std::unexpected(node.error(rangeText(min, max) + ", got " + describe(v)));
      return i;
    }
    default:
      return std::unexpected(node.expected("an integer"));
  }
}

Result<std::uint64_t> readUnsigned(const Node& node, std::uint64_t max) {
  const Value& v = node.value();
  auto outOfRange = [&] {
    return std::unexpected(node.error("expected an integer from 0 to " + std::to_string(max) + ", got " + describe(v)));
  };
  switch (v.type()) {
    case Value::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      if (i < 0 || static_cast<std::uint64_t>(i) > max) return outOfRange();
      return static_cast<std::uint64_t>(i);
    }
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > max) return outOfRange();
      return u;
    }
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d)) return std::unexpected(node.expected("an integer"));
      if (d < 0 || d >= 18446744073709551616.0) return outOfRange();
      auto u = static_cast<std::uint64_t>(d);
      if (u > max) return outOfRange();
      return u;
    }
    default:
      return std::unexpected(node.expected("an integer"));
  }
}

}  // namespace detail

Result<bool> Codec<bool>::read(const Node& node) {
  if (!node.value().is_boolean()) return std::unexpected(node.expected("true or false"));
  return node.value().get<bool>();
}

Result<std::string> Codec<std::string>::read(const Node& node) {
  if (!node.value().is_string()) return std::unexpected(node.expected("a string"));
  return node.value().get<std::string>();
}

Result<double> Codec<double>::read(const Node& node) {
  if (!node.value().is_number()) return std::unexpected(node.expected("a number"));
  return node.value().get<double>();
}

void Codec<double>::write(Value& out, double v) {
  // Whole numbers that a double holds exactly are written as integers (105, not 105.0);
  // negative zero keeps its sign as -0.0.
  bool whole = v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v));
  if (whole) {
    out = static_cast<std::int64_t>(v);
  } else {
    out = v;
  }
}

Result<float> Codec<float>::read(const Node& node) {
  if (!node.value().is_number()) return std::unexpected(node.expected("a number"));
  double d = node.value().get<double>();
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    return std::unexpected(node.expected("a number in single-precision range"));
  return static_cast<float>(d);
}

}  // namespace quorel::json
