// The native-messaging host manifests that let browsers start Quorel's bridge host, in both
// dialects (Chromium family: "allowed_origins"; Firefox: "allowed_extensions"), the browsers'
// identities, and where each browser on Linux looks for a user's manifests.
//
//   NativeHosts::manifest("/opt/quorel/bridge", {"abc"})
//   // -> {
//   //      "allowed_origins": [
//   //        "chrome-extension:\/\/abc\/"
//   //      ],
//   //      "description": "Lets Quorel show and change the volume of browser tabs",
//   //      "name": "app.quorel.bridge",
//   //      "path": "\/opt\/quorel\/bridge",
//   //      "type": "stdio"
//   //    }
//   NativeHosts::manifestPlaces(NativeHosts::Dialect::firefox, nullptr, "/home/ada")[0].manifestFile
//   // -> "/home/ada/.mozilla/native-messaging-hosts/app.quorel.bridge.json"
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.h"

namespace quorel::NativeHosts {

// The host name the extension connects to, the manifest's "name" and its file's stem.
inline constexpr std::string_view name = "app.quorel.bridge";
inline constexpr std::string_view description = "Lets Quorel show and change the volume of browser tabs";
// The browser extension's identifier in Firefox (a build setting, QUOREL_FIREFOX_ID).
inline constexpr std::string_view firefoxID = build::firefoxID;
// The browser extension's Chromium-family identifiers (a build setting,
// QUOREL_CHROMIUM_EXTENSION_IDS; empty unless set): what a caller passes to `manifest` by default.
inline constexpr auto chromiumExtensionIDs = build::chromiumExtensionIDs;

inline constexpr std::string_view firefoxBundleID = "org.mozilla.firefox";
inline constexpr std::string_view firefoxFolder = "Mozilla";

// A Chromium-family browser: its application bundle identifier and its per-user data folder
// relative to the user's Application Support folder (it may contain "/" and spaces).
struct Browser {
  std::string_view bundleID;
  std::string_view folder;
  friend bool operator==(const Browser&, const Browser&) = default;
};

inline constexpr std::array<Browser, 9> browsers{{
    {"com.google.Chrome", "Google/Chrome"},
    {"com.google.Chrome.beta", "Google/Chrome Beta"},
    {"com.google.Chrome.canary", "Google/Chrome Canary"},
    {"org.chromium.Chromium", "Chromium"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.brave.Browser", "BraveSoftware/Brave-Browser"},
    {"company.thebrowser.Browser", "Arc/User Data"},
    {"com.vivaldi.Vivaldi", "Vivaldi"},
    {"com.operasoftware.Opera", "com.operasoftware.Opera"},
}};

// The Chromium-family manifest: "allowed_origins" holds "chrome-extension://<id>/" for each
// identifier, in order, unchecked and unchanged (none gives an empty array); "path" is
// `executable` unchanged. Exactly five keys, sorted, pretty-printed with two-space indents, every
// "/" inside a string written as "\/", no trailing newline. Empty when the text cannot be written
// as JSON (the path or an identifier is not valid UTF-8). Allocates.
std::string manifest(std::string_view executable, const std::vector<std::string>& extensionIDs);

// Whether `id` can be a Chromium-family extension identifier: exactly 32 letters a to p (the
// browsers' own alphabet for an extension's key hash). The empty text is not one. Pure.
//   validChromiumExtensionID("abcdefghijklmnopabcdefghijklmnop")  // -> true
//   validChromiumExtensionID("Abcdefghijklmnopabcdefghijklmnop")  // -> false (upper case)
[[nodiscard]] bool validChromiumExtensionID(std::string_view id);

// The Firefox manifest: as `manifest`, with "allowed_extensions": [firefoxID] in place of
// "allowed_origins".
std::string firefoxManifest(std::string_view executable);

// ---- Where browsers on Linux look for a user's manifests ----

enum class Dialect { chromium, firefox };

// One browser's per-user place on Linux.
struct Place {
  std::string_view browser;           // e.g. "Google Chrome"
  std::filesystem::path dataFolder;   // the browser's per-user folder; it exists once the browser has run
  std::filesystem::path manifestFile; // <dataFolder>/<hosts folder>/app.quorel.bridge.json
  friend bool operator==(const Place&, const Place&) = default;
};

// The places of every browser of the dialect, in a fixed order, for the given environment values
// (null or empty when unset). Chromium-family browsers keep their data under $XDG_CONFIG_HOME
// (an absolute path; otherwise $HOME/.config) in "<folder>/NativeMessagingHosts"; Firefox under
// $HOME/.mozilla in "native-messaging-hosts". Nothing without a usable home. Pure; touches no file.
std::vector<Place> manifestPlaces(Dialect dialect, const char* xdgConfigHome, const char* home);

}  // namespace quorel::NativeHosts
