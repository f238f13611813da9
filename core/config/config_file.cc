#include "core/config/config_file.h"

#include "core/config/config_reading.h"
#include "core/fs/file.h"
#include "core/json/json.h"

namespace quorel {

std::string ConfigLoadError::message() const {
  switch (kind) {
    case Kind::missing:
      return path.string() + ": missing (" + code.message() + ")";
    case Kind::unreadable:
      return path.string() + ": cannot be read (" + code.message() + ")";
    case Kind::undecodable:
      return path.string() + ": " + error.message();
  }
  return path.string();
}

namespace {

// The file's document, or why there is none.
std::expected<json::Value, ConfigLoadError> readDocument(const std::filesystem::path& path) {
  auto bytes = fs::readRegularFile(path, Config::maxFileBytes);
  if (!bytes) {
    bool missing = bytes.error() == std::errc::no_such_file_or_directory;
    std::error_code code = bytes.error();
    // A folder is named as such rather than as "not a regular file".
    std::error_code ignored;
    if (code == fs::FileError::notRegularFile && std::filesystem::is_directory(path, ignored)) {
      code = std::make_error_code(std::errc::is_a_directory);
    }
    return std::unexpected(
        ConfigLoadError{missing ? ConfigLoadError::Kind::missing : ConfigLoadError::Kind::unreadable, path, code, {}});
  }
  auto document = json::parse(*bytes);
  if (!document) {
    return std::unexpected(ConfigLoadError{ConfigLoadError::Kind::undecodable, path, {}, std::move(document.error())});
  }
  return std::move(*document);
}

}  // namespace

std::expected<Config, ConfigLoadError> loadConfig(const std::filesystem::path& path) {
  auto document = readDocument(path);
  if (!document) return std::unexpected(std::move(document.error()));
  auto config = json::Node(*document, "").read<Config>();
  if (!config) {
    return std::unexpected(ConfigLoadError{ConfigLoadError::Kind::undecodable, path, {}, std::move(config.error())});
  }
  return std::move(*config);
}

std::expected<Config, ConfigLoadError> loadConfig(const std::filesystem::path& path, const Config* previous,
                                                  std::vector<std::string>& notes) {
  auto document = readDocument(path);
  if (!document) return std::unexpected(std::move(document.error()));
  auto reading = readConfig(*document, previous);
  if (!reading) {
    return std::unexpected(ConfigLoadError{ConfigLoadError::Kind::undecodable, path, {}, std::move(reading.error())});
  }
  notes.insert(notes.end(), reading->notes.begin(), reading->notes.end());
  return std::move(reading->config);
}

std::expected<Config, ConfigLoadError> loadConfigOrDefault(const std::filesystem::path& path) {
  auto config = loadConfig(path);
  if (!config && config.error().kind == ConfigLoadError::Kind::missing) return Config();
  return config;
}

std::expected<void, std::error_code> saveConfig(const std::filesystem::path& path, const Config& config) {
  return fs::writeFileAtomically(path, json::encode(config, true) + "\n", 0600);
}

}  // namespace quorel
