// The control socket's protocol: one JSON object per line each way. A request names its kind by
// its key; the answer says whether it worked.
//
//   ControlProtocol::read(R"({"link":"mute?app=org.example.Player"})")
//       // -> ControlProtocol::LinkRequest{"mute?app=org.example.Player"}
//   ControlProtocol::read(R"({"status":true})")       // -> ControlProtocol::StatusRequest{}
//   ControlProtocol::read("hello")                     // -> error "not JSON: …"
//   ControlProtocol::failure("unknown application: x") // -> {"ok":false,"error":"unknown application: x"}
//
// Requests:
//   {"link": L}     carry out the link command "quorel://" + L (the remote interface's command
//                   body); the answer: {"ok":…,"message":…,"command":{…}} or {"ok":false,"error":…}
//   {"status": true} what the mixer sees; the answer: {"ok":true,"status":{…}}
// New kinds of request add a key; an object with none of the known keys is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/commands/link_command.h"
#include "core/json/json_fwd.h"

namespace quorel::ControlProtocol {

// The largest request line read (larger ones are refused and the connection closed).
inline constexpr std::size_t maxRequestBytes = 64 * 1024;

struct LinkRequest {
  std::string link;  // the part of the link after "quorel://"
  friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
};
struct StatusRequest {
  friend bool operator==(const StatusRequest&, const StatusRequest&) = default;
};
using Request = std::variant<LinkRequest, StatusRequest>;

// Reads one request line (without its newline). The error says what is wrong, for the answer.
std::expected<Request, std::string> read(std::string_view line);

// Request lines, without the newline. A command is sent as its canonical link (LinkCommand::url).
std::string linkRequest(std::string_view link);
std::string linkRequest(const LinkCommand& command);
std::string statusRequest();

// Answer lines, without the newline: {"ok":true, then the fields of `fields` (an object)} and
// {"ok":false,"error":why}.
std::string success(const json::Value& fields);
std::string failure(std::string_view why);

}  // namespace quorel::ControlProtocol
