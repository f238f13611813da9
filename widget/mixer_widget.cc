#include "widget/mixer_widget.h"

namespace quorel {

std::string_view familyName(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small: return "small";
    case WidgetFamily::medium: return "medium";
    case WidgetFamily::large: return "large";
  }
  return "medium";
}

std::optional<WidgetFamily> parseFamily(std::string_view name) {
  for (WidgetFamily family : MixerWidget::supportedFamilies) {
    if (familyName(family) == name) return family;
  }
  return std::nullopt;
}

}  // namespace quorel
