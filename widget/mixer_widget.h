// The widget bundle `QuorelWidgets` and its one widget, `MixerWidget`: registration constants and
// the size families a host may show it in.
//
//   MixerWidget::kind                     // -> "app.quorel.mixer"
//   MixerWidget::supportedFamilies[0]     // -> WidgetFamily::small
//   familyName(WidgetFamily::large)       // -> "large"
//   parseFamily("medium")                 // -> WidgetFamily::medium;  parseFamily("huge") -> nullopt
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorel {

// The size families, smallest first (the host's systemSmall, systemMedium, systemLarge).
enum class WidgetFamily { small, medium, large };

// "small", "medium" or "large".
std::string_view familyName(WidgetFamily family);
// The family of one of those names (exact, lower case); nothing for any other text.
[[nodiscard]] std::optional<WidgetFamily> parseFamily(std::string_view name);

// How a widget is configured: this one is static, the user configures nothing.
enum class WidgetConfiguration { staticConfiguration };

// The registration of the mixer widget, as handed to the host.
struct MixerWidget {
  static constexpr std::string_view kind = "app.quorel.mixer";
  static constexpr WidgetConfiguration configuration = WidgetConfiguration::staticConfiguration;
  static constexpr std::string_view displayName = "Quorel";
  static constexpr std::string_view description =
      "Your apps' volumes, the mic, sleep timer and quiet hours. Click an app to mute it.";
  static constexpr std::array<WidgetFamily, 3> supportedFamilies = {WidgetFamily::small, WidgetFamily::medium,
                                                                    WidgetFamily::large};
};

// The extension's entry point: it lists exactly one widget, by kind.
struct QuorelWidgets {
  static constexpr std::array<std::string_view, 1> widgets = {MixerWidget::kind};
};

}  // namespace quorel
