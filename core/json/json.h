// The JSON layer every record codec is written with: path-tracking readers that fail a whole
// document with a DecodeError, and writers that keep keys in field order.
//
//   struct Point { std::int64_t x; std::optional<std::string> label; };
//   json::Result<Point> Codec<Point>::read(const json::Node& node) {
//     Point p;
//     json::Fields f(node);
//     f.required("x", p.x).optional("label", p.label);
//     return f.result(std::move(p));
//   }
//   void Codec<Point>::write(json::Value& out, const Point& p) {
//     json::Object(out).field("x", p.x).optional("label", p.label);
//   }
//   json::decode<Point>(R"({"x":1.0})")     // -> Point{1, nullopt}
//   json::decode<Point>(R"({"x":1.5})")     // -> DecodeError{"x", "expected an integer, got 1.5"}
//   json::encode(Point{2, std::nullopt})    // -> {"x":2}
//
// Readers:
//  - required: the key must be present and not null.
//  - optional: missing or null gives nothing.
//  - tolerant: missing or null keeps the default already in the target.
// A value of the wrong kind fails in all three. Integers accept any number with an exact integral
// value in range (1.0 reads as 1) and reject fractions, out-of-range values and other kinds.
// Numbers are written in their shortest round-trip form: 0.7f as 0.7, and whole numbers without a
// fraction (105.0 as 105).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"

namespace quorel::json {

// One value of a document together with its path, for error messages.
class Node {
 public:
  Node(const Value& value, std::string path) : value_(&value), path_(std::move(path)) {}

  const Value& value() const { return *value_; }
  const std::string& path() const { return path_; }

  // The path of a child: `key` or `.key` for plain names, `["odd key"]` otherwise, `[3]` for indices.
  std::string childPath(std::string_view key) const;
  std::string childPath(std::size_t index) const;

  DecodeError error(std::string reason) const { return {path_, std::move(reason)}; }
  // "expected <what>, got <a description of this value>".
  DecodeError expected(std::string_view what) const;

  template <class T>
  [[nodiscard]] Result<T> read() const {
    return Codec<T>::read(*this);
  }

 private:
  const Value* value_;
  std::string path_;
};

// A short description of a value for messages: numbers, booleans and null as written,
// "a string", "an array" or "an object" otherwise.
std::string describe(const Value& value);

// Parses one JSON document. Invalid JSON (or invalid UTF-8 inside it), and anything but white
// space after the document (a NUL byte included), give a DecodeError at the top naming where:
// "not valid JSON at line 3, column 7 (byte 50)" (columns count characters; the byte, from 1,
// counts bytes, one past the end for a document cut short).
// Every decoder of the system reads its bytes through here.
[[nodiscard]] Result<Value> parse(std::string_view text);

// Writes a value: compact, or indented by two spaces when `pretty`. Never throws: invalid UTF-8
// in strings is written as U+FFFD.
std::string dump(const Value& value, bool pretty = false);

// Reads the keys of one object in order; the first failure stops all further reading.
class Fields {
 public:
  // Fails at once with "expected an object" when the node is not an object.
  explicit Fields(const Node& node);

  template <class T>
  Fields& required(std::string_view key, T& out) {
    if (!ok()) return *this;
    const Value* v = find(key);
    if (v == nullptr || v->is_null()) return fail({node_.childPath(key), "required key is missing"});
    return store(Node(*v, node_.childPath(key)).read<T>(), out);
  }

  template <class T>
  Fields& optional(std::string_view key, std::optional<T>& out) {
    if (!ok()) return *this;
    const Value* v = find(key);
    if (v == nullptr || v->is_null()) {
      out.reset();
      return *this;
    }
    return store(Node(*v, node_.childPath(key)).read<T>(), out);
  }

  template <class T>
  Fields& tolerant(std::string_view key, T& out) {
    if (!ok()) return *this;
    const Value* v = find(key);
    if (v == nullptr || v->is_null()) return *this;
    return store(Node(*v, node_.childPath(key)).read<T>(), out);
  }

  // The value under `key` (null included), or nullptr when the key is missing or this failed.
  const Value* find(std::string_view key) const;
  // A node for a present key, for readers with rules of their own.
  Node child(std::string_view key) const { return Node(*find(key), node_.childPath(key)); }

  Fields& fail(DecodeError error) {
    if (ok()) error_ = std::move(error);
    return *this;
  }
  bool ok() const { return !error_.has_value(); }
  const DecodeError& error() const { return *error_; }

  template <class T>
  Result<std::remove_cvref_t<T>> result(T&& value) const {
    if (!ok()) return std::unexpected(*error_);
    return std::forward<T>(value);
  }

 private:
  template <class R, class T>
  Fields& store(R&& r, T& out) {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return *this;
  }

  Node node_;
  std::optional<DecodeError> error_;
};

// Writes the keys of one object in the order of the calls.
class Object {
 public:
  // Makes `out` an empty object.
  explicit Object(Value& out);

  template <class T>
  Object& field(std::string_view key, const T& value) {
    Codec<std::remove_cvref_t<T>>::write(slot(key), value);
    return *this;
  }
  // Writes nothing for an absent value (never null).
  template <class T>
  Object& optional(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
    return *this;
  }

 private:
  Value& slot(std::string_view key);
  Value* out_;
};

// Decodes a whole document.
template <class T>
[[nodiscard]] Result<T> decode(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return Codec<T>::read(Node(*value, ""));
}

template <class T>
Value toValue(const T& v) {
  Value out;
  Codec<T>::write(out, v);
  return out;
}

// Encodes a whole document: compact, or indented by two spaces when `pretty`.
template <class T>
std::string encode(const T& v, bool pretty = false) {
  return dump(toValue(v), pretty);
}

// The double whose shortest decimal form is the float's shortest round-trip form.
double shortestDouble(float value);

namespace detail {
Result<std::int64_t> readSigned(const Node& node, std::int64_t min, std::int64_t max);
Result<std::uint64_t> readUnsigned(const Node& node, std::uint64_t max);
}  // namespace detail

// ---- Codecs of the built-in kinds ----

template <>
struct Codec<bool> {
  [[nodiscard]] static Result<bool> read(const Node& node);
  static void write(Value& out, bool v) { out = v; }
};

template <>
struct Codec<std::string> {
  [[nodiscard]] static Result<std::string> read(const Node& node);
  static void write(Value& out, const std::string& v) { out = v; }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  [[nodiscard]] static Result<I> read(const Node& node) {
    if constexpr (std::is_signed_v<I>) {
      auto v = detail::readSigned(node, std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<I>(*v);
    } else {
      auto v = detail::readUnsigned(node, std::numeric_limits<I>::max());
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<I>(*v);
    }
  }
  static void write(Value& out, I v) { out = v; }
};

template <>
struct Codec<double> {
  [[nodiscard]] static Result<double> read(const Node& node);
  static void write(Value& out, double v);
};

template <>
struct Codec<float> {
  [[nodiscard]] static Result<float> read(const Node& node);
  static void write(Value& out, float v) { Codec<double>::write(out, shortestDouble(v)); }
};

template <class T>
struct Codec<std::vector<T>> {
  [[nodiscard]] static Result<std::vector<T>> read(const Node& node) {
    const Value& v = node.value();
    if (!v.is_array()) return std::unexpected(node.expected("an array"));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = Node(v[i], node.childPath(i)).template read<T>();
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
  static void write(Value& out, const std::vector<T>& v) {
    out = Value::array();
    for (const auto& item : v) Codec<T>::write(out.emplace_back(), item);
  }
};

// Dictionaries keyed by text, as JSON objects (keys in the map's order when written).
template <class T, class Compare>
struct Codec<std::map<std::string, T, Compare>> {
  using Map = std::map<std::string, T, Compare>;
  [[nodiscard]] static Result<Map> read(const Node& node) {
    const Value& v = node.value();
    if (!v.is_object()) return std::unexpected(node.expected("an object"));
    Map out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto item = Node(it.value(), node.childPath(it.key())).template read<T>();
      if (!item) return std::unexpected(std::move(item.error()));
      out.insert_or_assign(it.key(), std::move(*item));
    }
    return out;
  }
  static void write(Value& out, const Map& m) {
    out = Value::object();
    for (const auto& [key, item] : m) Codec<T>::write(out[key], item);
  }
};

}  // namespace quorel::json
