// quorel_mixer_latency APP_ID [COUNT]: how long a link command takes, through the running
// mixer's control socket, until the application's stream shows the new volume in its Props (as
// another PipeWire client sees them), and until state.json shows it. Run by bench/mixer.sh on a
// private server; prints the percentiles in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/link_command.h"
#include "core/config/app_settings.h"
#include "core/fs/file.h"
#include "core/state/state.h"
#include "mixer/control/client.h"
#include "mixer/control/protocol.h"
#include "mixer/paths.h"
#include "bench/stream_watch.h"

using namespace quorel;
using bench::Clock;
using bench::ms;
using bench::report;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorel_mixer_latency APP_ID [COUNT]\n");
    return 2;
  }
  const std::string app = argv[1];
  const int count = argc > 2 ? std::stoi(argv[2]) : 200;
  auto paths = MixerPaths::fromEnvironment();
  if (!paths) {
    std::fprintf(stderr, "quorel_mixer_latency: %s\n", paths.error().c_str());
    return 1;
  }
  bench::StreamWatch watch;
  if (auto connected = watch.connect(); !connected) {
    std::fprintf(stderr, "quorel_mixer_latency: %s\n", connected.error().c_str());
    return 1;
  }
  const auto soon = [] { return Clock::now() + std::chrono::seconds(2); };
  if (!watch.waitFor([&](const Graph& g) { return bench::StreamWatch::gain(g, app).has_value(); }, soon())) {
    std::fprintf(stderr, "quorel_mixer_latency: no stream of %s\n", app.c_str());
    return 1;
  }
  std::vector<double> props, state;
  for (int i = 0; i < count; ++i) {
    const std::int64_t volume = i % 2 ? 30 : 60;
    const float gain = AppSettings::gain(volume);
    const LinkCommand command(LinkCommand::SetVolume{app, volume});
    const auto start = Clock::now();
    if (auto answer = controlRequest(paths->socket(), ControlProtocol::linkRequest(command)); !answer) {
      std::fprintf(stderr, "quorel_mixer_latency: %s\n", answer.error().message.c_str());
      return 1;
    }
    if (!watch.waitFor([&](const Graph& g) { return bench::StreamWatch::gain(g, app) == gain; }, soon())) {
      std::fprintf(stderr, "quorel_mixer_latency: the volume did not arrive\n");
      return 1;
    }
    props.push_back(ms(Clock::now() - start));
    for (;;) {
      auto s = loadPublicState(paths->stateFile.parent_path());
      if (s && std::any_of(s->apps.begin(), s->apps.end(),
                           [&](const PublicState::App& a) { return a.id == app && a.volume == volume; })) {
        break;
      }
      if (Clock::now() - start > std::chrono::seconds(2)) {
        std::fprintf(stderr, "quorel_mixer_latency: state.json did not follow\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.push_back(ms(Clock::now() - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  report("command -> Props", props);
  report("command -> state.json", state);
  return 0;
}
