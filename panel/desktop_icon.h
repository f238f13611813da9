// The icon name of an application, from its desktop entry: `<key>.desktop` in the XDG
// applications folders (the key as the mixer lists it, then in lower case), its `Icon=` line in
// the [Desktop Entry] group; else the generic audio icon.
//
//   desktopIconName("org.example.Radio")   // with ~/.local/share/applications/org.example.Radio.desktop
//                                          // holding "Icon=radio-app" -> "radio-app"
//   desktopIconName("unknown")             // -> "audio-x-generic"
//
// A key that could leave the folder (a "/" in it, or "." or "..") is never looked up.
#pragma once

#include <QString>

namespace quorel {

inline constexpr const char* genericAudioIcon = "audio-x-generic";

// Reads the folders on every call (a few small files at most); the caller keeps the result.
[[nodiscard]] QString desktopIconName(const QString& key);

}  // namespace quorel
