/*
 * Produces desktop entries and systemd units as pairs of path and content, and leaves writing them
 * to the caller. The executable's path is first escaped for the syntax that will hold it, then put
 * in place of the template's slot. Failures come back as text, prefixed with the offending path
 * where escaping refused it.
 */
#include "mixer/desktop_files.h"

#include <optional>

#include "mixer/detail/desktop_templates.h"

namespace quorel::DesktopFiles {

namespace {

// The bytes are read as unsigned because a plain char may be signed, and UTF-8 bytes from 0x80 up
// would then be negative and count as control characters.
bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The search goes on behind each match in the original text, so a path that happens to contain the
// slot's name is not expanded again. `what` must not be empty, since `at` would then never
// advance.
std::string replaced(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(what, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(with);
    at = found + what.size();
  }
}

}  // namespace

std::expected<std::string, std::string> desktopExec(std::string_view path) {
  if (hasControl(path)) return std::unexpected("a desktop entry cannot name a path with control characters");
  constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool needsQuotes = false;
  for (char c : path) {
    if (reserved.find(c) != std::string_view::npos) needsQuotes = true;
    // Quoting puts a backslash before ", `, $ and \; the key's string syntax, undone before the
    // quoting is read, then doubles every backslash.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    // Three here and the character itself below make four, whereas a quote gets just two in front
    // of it.
    if (c == '\\') quoted += "\\\\\\";
    quoted += c;
    // Doubling is independent of quoting: /opt/50%/quorel becomes /opt/50%%/quorel and stays bare.
    if (c == '%') quoted += '%';
  }
  return needsQuotes ? "\"" + quoted + "\"" : quoted;
}

std::expected<std::string, std::string> systemdExec(std::string_view path) {
  if (hasControl(path)) return std::unexpected("a systemd unit cannot name a path with control characters");
  // The quotes are unconditional, so blanks need no test, and with a single layer of escaping one
  // backslash is enough where the Exec key takes two.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

std::expected<std::vector<File>, std::string> files(const std::filesystem::path& quorel, const Folders& folders) {
  if (!quorel.is_absolute()) return std::unexpected(quorel.string() + " is not an absolute path");
  auto desktop = desktopExec(quorel.string());
  if (!desktop) return std::unexpected(quorel.string() + ": " + desktop.error());
  auto systemd = systemdExec(quorel.string());
  if (!systemd) return std::unexpected(quorel.string() + ": " + systemd.error());
  constexpr std::string_view slot = "@QUOREL_EXEC@";
  return std::vector<File>{
      {folders.applications / entryName, replaced(detail::desktopEntryTemplate, slot, *desktop)},
      {folders.units / mixerUnitName, replaced(detail::mixerUnitTemplate, slot, *systemd)},
      {folders.units / widgetUnitName, replaced(detail::widgetUnitTemplate, slot, *systemd)},
  };
}

std::expected<File, std::string> panelAutostart(const std::filesystem::path& panel, const std::filesystem::path& folder) {
  if (!panel.is_absolute()) return std::unexpected(panel.string() + " is not an absolute path");
  auto desktop = desktopExec(panel.string());
  if (!desktop) return std::unexpected(panel.string() + ": " + desktop.error());
  // The template quotes the slot itself; a path that needs no quoting is written the same way.
  std::string exec = *desktop;
  // An absolute path starts with a slash, so a leading quote can only be one that `desktopExec`
  // added. The escapes inside stay, because the template's quotes still surround them.
  if (exec.size() >= 2 && exec.front() == '"' && exec.back() == '"') exec = exec.substr(1, exec.size() - 2);
  return File{folder / panelAutostartName, replaced(detail::panelAutostartTemplate, "@QUOREL_PANEL_EXEC@", exec)};
}

std::expected<Folders, std::string> userFolders(const MixerPaths::Getenv& getenv) {
  auto base = [&](const char* variable, const char* underHome) -> std::optional<std::filesystem::path> {
    // An empty or relative value counts as unset and falls through to HOME.
    if (const char* v = getenv(variable); v && *v == '/') return std::filesystem::path(v);
    if (const char* home = getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / underHome;
    return std::nullopt;
  };
  auto data = base("XDG_DATA_HOME", ".local/share");
  auto config = base("XDG_CONFIG_HOME", ".config");
  // HOME matters only for a variable that gave no folder; with both XDG variables absolute it may
  // be missing.
  if (!data || !config) return std::unexpected("HOME is not set to an absolute path");
  return Folders{*data / "applications", *config / "systemd" / "user", *config / "autostart"};
}

Folders systemFolders(const std::filesystem::path& prefix) {
  return {prefix / "share" / "applications", prefix / "lib" / "systemd" / "user", {}};
}

}  // namespace quorel::DesktopFiles
