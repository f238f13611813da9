// quorel_mixer_latency APP_ID [COUNT]: how long a link command takes, through the running
// mixer's control socket, until the application's stream shows the new volume in its Props (as
// another PipeWire client sees them), and until state.json shows it. Run by bench/mixer.sh on a
// private server; prints the percentiles in milliseconds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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
#include "mixer/pipewire/pipewire_server.h"

using namespace quorel;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex mutex;
std::condition_variable wake;
bool changed = false;

// Waits until `condition` holds for a snapshot, or 2 s pass.
bool waitFor(SoundServer& server, const std::function<bool(const Graph&)>& condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (condition(server.snapshot())) return true;
    std::unique_lock lock(mutex);
    if (!wake.wait_until(lock, deadline, [] { return changed; })) return false;
    changed = false;
  }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  std::printf("%s: n=%zu p50=%.2f ms p90=%.2f ms p99=%.2f ms max=%.2f ms\n", what, v.size(), at(0.5), at(0.9), at(0.99),
              v.back());
}

}  // namespace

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
  auto server = makePipeWireServer(
      [] {
        std::lock_guard lock(mutex);
        changed = true;
        wake.notify_all();
      },
      nullptr);
  if (auto connected = server->connect(); !connected) {
    std::fprintf(stderr, "quorel_mixer_latency: %s\n", connected.error().c_str());
    return 1;
  }
  auto gainOf = [&](const Graph& g) -> std::optional<float> {
    for (const auto& s : g.streams) {
      if (applicationKey(s.properties) == app && s.props && !s.props->channelVolumes.empty()) {
        return s.props->channelVolumes[0];
      }
    }
    return std::nullopt;
  };
  if (!waitFor(*server, [&](const Graph& g) { return gainOf(g).has_value(); })) {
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
    if (!waitFor(*server, [&](const Graph& g) { return gainOf(g) == gain; })) {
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
