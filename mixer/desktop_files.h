// The files that connect the mixer to a Linux desktop: a desktop entry that takes quorel://
// links (`Exec=quorel open %u`, MimeType x-scheme-handler/quorel) and systemd user units for the
// mixer and the widget host; and the panel's autostart entry (`quorel-panel --hidden` at login:
// the tray icon). Their templates are data/desktop/*.in and data/panel/*-autostart.desktop.in;
// `cmake --install` installs the same files for the installed executables.
//
//   DesktopFiles::desktopExec("/opt/my apps/quorel")   // -> "\"/opt/my apps/quorel\""
//   DesktopFiles::systemdExec("/opt/50%/quorel")       // -> "\"/opt/50%%/quorel\""
//   DesktopFiles::files("/usr/bin/quorel", {"/h/.local/share/applications", "/h/.config/systemd/user"})
//       // -> quorel.desktop (Exec=/usr/bin/quorel open %u), quorel-mixer.service
//       //    (ExecStart=/usr/bin/quorel mixer), quorel-widget.service (… widget serve)
//   DesktopFiles::panelAutostart("/usr/bin/quorel-panel", "/h/.config/autostart")
//       // -> /h/.config/autostart/quorel-panel.desktop (Exec="/usr/bin/quorel-panel" --hidden)
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mixer/paths.h"

namespace quorel::DesktopFiles {

inline constexpr std::string_view entryName = "quorel.desktop";
inline constexpr std::string_view mixerUnitName = "quorel-mixer.service";
inline constexpr std::string_view widgetUnitName = "quorel-widget.service";
inline constexpr std::string_view linkType = "x-scheme-handler/quorel";
inline constexpr std::string_view panelAutostartName = "quorel-panel.desktop";

struct Folders {
  std::filesystem::path applications;  // desktop entries
  std::filesystem::path units;         // systemd user units
  std::filesystem::path autostart;     // per user: entries started at login; empty for a system install
};

struct File {
  std::filesystem::path path;
  std::string content;
};

// A path as one argument of a desktop entry's Exec key: as it is when it needs no quoting,
// otherwise in double quotes with ", `, $ and \ escaped by a backslash, and every backslash
// escaped again for the key's string syntax (so a literal $ is \\$ and a backslash four of
// them); "%" is doubled. Control characters cannot be written: error.
[[nodiscard]] std::expected<std::string, std::string> desktopExec(std::string_view path);

// A path as the command of a systemd ExecStart: in double quotes with \ and " escaped, "%"
// doubled (no specifiers) and "$" doubled (no variables). Control characters: error.
[[nodiscard]] std::expected<std::string, std::string> systemdExec(std::string_view path);

// The three files for the executable at `quorel` (an absolute path) in `folders`.
[[nodiscard]] std::expected<std::vector<File>, std::string> files(const std::filesystem::path& quorel, const Folders& folders);

// The panel's autostart entry for the quorel-panel at `panel` (an absolute path) in `folder`.
[[nodiscard]] std::expected<File, std::string> panelAutostart(const std::filesystem::path& panel,
                                                              const std::filesystem::path& folder);

// Per user: $XDG_DATA_HOME/applications (~/.local/share/applications),
// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user) and $XDG_CONFIG_HOME/autostart.
[[nodiscard]] std::expected<Folders, std::string> userFolders(const MixerPaths::Getenv& getenv);
// For every user under a prefix: PREFIX/share/applications and PREFIX/lib/systemd/user (no
// autostart folder: each user turns the panel on for themselves).
Folders systemFolders(const std::filesystem::path& prefix);

}  // namespace quorel::DesktopFiles
