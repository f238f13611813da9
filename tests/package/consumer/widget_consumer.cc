// Uses the widget through the installed headers: the sample state drawn as text. Prints its lines.
#include <chrono>
#include <iostream>

#include "widget/provider.h"
#include "widget/terminal.h"

int main() {
  quorel::MixerWidgetView view{quorel::WidgetFamily::small, quorel::Entry{std::chrono::system_clock::now(), quorel::sample()}};
  std::cout << quorel::renderText(view);
  return 0;
}
