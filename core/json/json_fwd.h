// Light declarations of the JSON layer, for headers of records that have a JSON form.
//
// A record declares its codec here-style and defines it in its .cc with core/json/json.h:
//
//   template <> struct json::Codec<Point> {
//     static json::Result<Point> read(const json::Node& node);
//     static void write(json::Value& out, const Point& value);
//   };
//   json::decode<Point>(R"({"x":1})")  // -> Point{1} or a DecodeError naming the path
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorel::json {

// A parsed JSON document whose objects keep their keys in the order written.
using Value = nlohmann::ordered_json;

// Why a document did not decode: where (the JSON path, e.g. `apps[0].volume` or
// `apps["com.x"].volume`; empty for the document itself) and what was wrong.
struct DecodeError {
  std::string path;
  std::string reason;

  // "apps[0].volume: expected an integer, got 1.5", or the reason alone at the top.
  std::string message() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Result = std::expected<T, DecodeError>;

class Node;

// Reads and writes one type. Specialised for the built-in kinds in json.h and by every record.
template <class T, class Enable = void>
struct Codec;

}  // namespace quorel::json
