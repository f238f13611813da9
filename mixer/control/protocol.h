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
//                   body); the answer: {"ok":true,"message":…,"command":{…}}, or when it changed
//                   nothing {"ok":false,"error":…,"command":{…}} (CommandOutcome::fields), or for
//                   no command {"ok":false,"error":"not a link command: quorel://…"}
//   {"status": true} what the mixer sees; the answer: {"ok":true,"status":{…}}
//   {"tab": {"id": 7, "browser": "firefox", "volume": 150, "muted": true}}
//                   set a browser tab's volume (0 … 400) and/or mute; "browser" only where the
//                   id is open in several browsers; the answer: {"ok":true,"message":…} or an error
//   {"bridge": {"browser": "firefox", "report": {…}}}
//                   from the browser bridge: its browser's name and, when it has one, the latest
//                   TabReport, which replaces the tabs the mixer knows of that browser. The answer
//                   {"ok":true,"browser":name} gives the name the mixer lists it by; from then on
//                   the connection stays open and the mixer pushes lines {"tabCommand":{…}} on it.
//   {"subscribe": {"levels": true}}
//                   follow the mixer: the answer {"ok":true,"status":{…}}, then pushed lines
//                   {"status":{…}} after changes and {"levels":{KEY:peak,…}} 20 times a second
//                   while "levels" is true (see subscriptions.h); the connection stays open
//   {"configure": {…}}
//                   change the configuration: an application's settings, a device rule, the
//                   system-wide switches, profiles (see configure.h); {"ok":true,"message":…}
//   {"output": {"device": "alsa_output.usb", "volume": 40, "muted": false}}
//                   an output's own volume (0 … 100, the cubic scale of desktop volume
//                   controls) and/or mute
//   {"key": "up"|"down"|"mute", "alt": true}
//                   a volume key (quorel key): the application in front or the default output,
//                   as the configuration's keyMode says ("alt" is the alternative key, ⌥ on the
//                   keyMode's first platform; missing is false), by keyStep; the answer as a
//                   link's or an output request's
//   {"token": "show"} / {"token": "new"}
//                   the remote interface's access token, or a new one in its place; the answer:
//                   {"ok":true,"token":…,"remote":on/off}
// New kinds of request add a key; an object with none of the known keys is refused.
//
//   ControlProtocol::read(R"({"tab":{"id":7,"volume":150}})")
//       // -> ControlProtocol::TabRequest{.id = 7, .volume = 150}
//   ControlProtocol::tabCommandPush(TabCommand::set(7, 150, std::nullopt))
//       // -> {"tabCommand":{"type":"set","tabId":7,"volume":150}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/browser/native_message.h"
#include "core/commands/link_command.h"
#include "core/json/json_fwd.h"
#include "mixer/control/configure.h"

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
struct TabRequest {
  std::int64_t id = 0;
  std::optional<std::string> browser;
  std::optional<std::int64_t> volume;  // percent
  std::optional<bool> muted;
  friend bool operator==(const TabRequest&, const TabRequest&) = default;
};
struct BridgeRequest {
  std::string browser;
  std::optional<TabReport> report;
  friend bool operator==(const BridgeRequest&, const BridgeRequest&) = default;
};
struct TokenRequest {
  bool renew = false;  // {"token":"new"}
  friend bool operator==(const TokenRequest&, const TokenRequest&) = default;
};
// {"subscribe":{"levels":true}}: follow the status (and the levels) on this connection.
struct SubscribeRequest {
  bool levels = false;
  friend bool operator==(const SubscribeRequest&, const SubscribeRequest&) = default;
};
// {"configure":{…}}: a change of the configuration (see configure.h).
struct ConfigureRequest {
  Configure::Change change;
  friend bool operator==(const ConfigureRequest&, const ConfigureRequest&) = default;
};
// {"output":{"device":NAME,"volume":0-100,"muted":true}}: an output device's own volume (the cubic
// scale desktop volume controls show) and/or mute.
struct OutputRequest {
  std::string device;
  std::optional<std::int64_t> volume;
  std::optional<bool> muted;
  friend bool operator==(const OutputRequest&, const OutputRequest&) = default;
};
struct KeyRequest {
  enum class Press { up, down, mute };
  Press press = Press::up;
  bool alt = false;  // the alternative binding (Alt with the volume key)
  friend bool operator==(const KeyRequest&, const KeyRequest&) = default;
};
using Request = std::variant<LinkRequest, StatusRequest, TabRequest, BridgeRequest, TokenRequest, SubscribeRequest,
                             ConfigureRequest, OutputRequest, KeyRequest>;

// The longest browser name, in bytes.
inline constexpr std::size_t maxBrowserNameBytes = 64;

// A browser name as the bridge gives it: 1 to maxBrowserNameBytes letters, digits, spaces, dots, hyphens and
// underscores (it is shown in status lines and named on command lines).
[[nodiscard]] bool validBrowserName(std::string_view name);

// Reads one request line (without its newline). The error says what is wrong, for the answer.
[[nodiscard]] std::expected<Request, std::string> read(std::string_view line);

// Request lines, without the newline. A command is sent as its canonical link (LinkCommand::url).
std::string linkRequest(std::string_view link);
std::string linkRequest(const LinkCommand& command);
std::string statusRequest();
std::string tabRequest(const TabRequest& request);
std::string bridgeRequest(const BridgeRequest& request);
std::string tokenRequest(bool renew);
std::string subscribeRequest(bool levels);
std::string configureRequest(const Configure::Change& change);
std::string keyRequest(const KeyRequest& request);

// A line the mixer pushes to the bridge, and its reading on the bridge's side (nothing for a line
// that is not a push: an answer, or garbage).
std::string tabCommandPush(const TabCommand& command);
[[nodiscard]] std::optional<TabCommand> readTabCommandPush(std::string_view line);

// Answer lines, without the newline: {"ok":ok, then the fields of `fields` (an object)},
// `answer(true, fields)` and {"ok":false,"error":why}.
std::string answer(bool ok, const json::Value& fields);
std::string success(const json::Value& fields);
std::string failure(std::string_view why);

}  // namespace quorel::ControlProtocol

namespace quorel {

template <>
struct json::Codec<ControlProtocol::TabRequest> {
  [[nodiscard]] static json::Result<ControlProtocol::TabRequest> read(const json::Node& node);
  static void write(json::Value& out, const ControlProtocol::TabRequest& request);
};

template <>
struct json::Codec<ControlProtocol::BridgeRequest> {
  [[nodiscard]] static json::Result<ControlProtocol::BridgeRequest> read(const json::Node& node);
  static void write(json::Value& out, const ControlProtocol::BridgeRequest& request);
};

}  // namespace quorel
