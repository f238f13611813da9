#include "core/browser/native_hosts.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace quorel::NativeHosts {

namespace {

// Serialises `object` pretty-printed with its keys sorted, writing each "/" as "\/"; empty when a
// text is not valid UTF-8.
std::string write(const nlohmann::json& object) {
  // nlohmann::json keeps object keys in a std::map, so they come out in sorted byte order.
  std::string text;
  try {
    text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  // Outside strings the text holds only structural characters, white space, numbers and literals,
  // and the writer's own escapes (\" \\ \b \f \n \r \t \uXXXX) hold no "/": so every "/" in the
  // text is a character of some string, and "\/" is its escaped form there.
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json common(std::string_view executable) {
  return {{"name", name}, {"description", description}, {"path", executable}, {"type", "stdio"}};
}

}  // namespace

std::string manifest(std::string_view executable, const std::vector<std::string>& extensionIDs) {
  nlohmann::json object = common(executable);
  auto& origins = object["allowed_origins"] = nlohmann::json::array();
  for (const auto& id : extensionIDs) origins.push_back("chrome-extension://" + id + "/");
  return write(object);
}

std::string firefoxManifest(std::string_view executable) {
  nlohmann::json object = common(executable);
  object["allowed_extensions"] = nlohmann::json::array({firefoxID});
  return write(object);
}

namespace {

struct LinuxBrowser {
  std::string_view name;
  Dialect dialect;
  std::string_view dataFolder;   // below the configuration home (Chromium family) or the home (Firefox)
  std::string_view hostsFolder;  // below dataFolder
};

// One entry per browser that runs on Linux, in the order of `browsers` (Chrome Dev stands in for
// Canary; Arc has no Linux build), then Firefox.
constexpr std::array<LinuxBrowser, 9> linuxBrowsers{{
    {"Google Chrome", Dialect::chromium, "google-chrome", "NativeMessagingHosts"},
    {"Google Chrome Beta", Dialect::chromium, "google-chrome-beta", "NativeMessagingHosts"},
    {"Google Chrome Dev", Dialect::chromium, "google-chrome-unstable", "NativeMessagingHosts"},
    {"Chromium", Dialect::chromium, "chromium", "NativeMessagingHosts"},
    {"Microsoft Edge", Dialect::chromium, "microsoft-edge", "NativeMessagingHosts"},
    {"Brave", Dialect::chromium, "BraveSoftware/Brave-Browser", "NativeMessagingHosts"},
    {"Vivaldi", Dialect::chromium, "vivaldi", "NativeMessagingHosts"},
    {"Opera", Dialect::chromium, "opera", "NativeMessagingHosts"},
    {"Firefox", Dialect::firefox, ".mozilla", "native-messaging-hosts"},
}};

// An environment value that names an absolute folder, or nothing.
std::optional<std::filesystem::path> absoluteFolder(const char* value) {
  if (value == nullptr || *value == '\0' || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::vector<Place> manifestPlaces(Dialect dialect, const char* xdgConfigHome, const char* home) {
  const auto homeFolder = absoluteFolder(home);
  auto configHome = absoluteFolder(xdgConfigHome);
  if (!configHome && homeFolder) configHome = *homeFolder / ".config";
  const auto& base = dialect == Dialect::firefox ? homeFolder : configHome;
  std::vector<Place> places;
  if (!base) return places;
  std::string file(name);
  file.append(".json");
  for (const auto& b : linuxBrowsers) {
    if (b.dialect != dialect) continue;
    auto data = *base / b.dataFolder;
    auto manifestFile = data / b.hostsFolder / file;
    places.push_back({b.name, std::move(data), std::move(manifestFile)});
  }
  return places;
}

bool validChromiumExtensionID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

}  // namespace quorel::NativeHosts
