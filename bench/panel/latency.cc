// quorel_panel_latency APP_ID COUNT PANEL [ARG…]: how long the panel's slider takes to reach the
// application's stream. It starts the panel (PANEL ARG…, its test hook on: QUOREL_PANEL_TEST_DRIVER=1
// is set here) against the running mixer, waits until the window lists APP_ID, then drags that
// application's volume slider COUNT times to a new value and holds it there, through the hook's
// `setVolume(key, value, false)`: the call the slider makes while it is held. For each value:
//   - sent -> Props: from the moment the panel handed the settled value's request to the mixer's
//     socket (the hook's {"sent":…,"at":…} line, on the monotonic clock) until the stream's Props,
//     as another PipeWire client sees them, hold the new volume: the command applied;
//   - moved -> Props: from the moment the slider was moved there; this adds the settle time the
//     panel waits by design (SettledValue::settleTime, 150 ms without moving) before it sends.
// Prints the percentiles in milliseconds. Run by bench/panel.sh on a private server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/app_settings.h"
#include "bench/stream_watch.h"

using namespace quorel;
using bench::Clock;
using bench::ms;
using bench::report;

namespace {

// The panel's output lines, as the reader thread takes them.
std::mutex mutex;
std::condition_variable wake;
std::deque<nlohmann::json> panelLines;  // parsed lines the panel printed, oldest first
bool panelEnded = false;

using Deadline = Clock::time_point;

// The first line the panel printed (and not yet taken) for which `match` holds; the lines before it are dropped.
std::optional<nlohmann::json> waitForLine(const std::function<bool(const nlohmann::json&)>& match, Deadline deadline) {
  std::unique_lock lock(mutex);
  for (;;) {
    while (!panelLines.empty()) {
      nlohmann::json line = std::move(panelLines.front());
      panelLines.pop_front();
      if (match(line)) return line;
    }
    if (panelEnded) return std::nullopt;
    if (wake.wait_until(lock, deadline) == std::cv_status::timeout && panelLines.empty()) return std::nullopt;
  }
}

struct Panel {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Panel spawn(char** argv) {
  int toPanel[2], fromPanel[2];
  if (pipe(toPanel) != 0 || pipe(fromPanel) != 0) return {};
  setenv("QUOREL_PANEL_TEST_DRIVER", "1", 1);  // before fork: the child runs only async-signal-safe calls
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toPanel[0], STDIN_FILENO);
    dup2(fromPanel[1], STDOUT_FILENO);
    close(toPanel[0]), close(toPanel[1]), close(fromPanel[0]), close(fromPanel[1]);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(toPanel[0]), close(fromPanel[1]);
  return {pid, toPanel[1], fromPanel[0]};
}

// Reads the panel's lines into panelLines until it closes its output.
void readPanel(int fd) {
  std::string buffer;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      auto line = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
      buffer.erase(0, end + 1);
      if (line.is_discarded()) continue;
      std::lock_guard lock(mutex);
      panelLines.push_back(std::move(line));
      wake.notify_all();
    }
  }
  std::lock_guard lock(mutex);
  panelEnded = true;
  wake.notify_all();
}

bool say(const Panel& panel, const nlohmann::json& request) {
  const std::string line = request.dump() + "\n";
  return write(panel.in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool isAnswer(const nlohmann::json& j) { return j.contains("ok"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quorel_panel_latency APP_ID COUNT PANEL [ARG…]\n");
    return 2;
  }
  const std::string app = argv[1];
  const int count = std::stoi(argv[2]);
  signal(SIGPIPE, SIG_IGN);

  bench::StreamWatch watch;
  if (auto connected = watch.connect(); !connected) {
    std::fprintf(stderr, "quorel_panel_latency: %s\n", connected.error().c_str());
    return 1;
  }
  if (!watch.waitFor([&](const Graph& g) { return bench::StreamWatch::gain(g, app).has_value(); },
                     Clock::now() + std::chrono::seconds(5))) {
    std::fprintf(stderr, "quorel_panel_latency: no stream of %s\n", app.c_str());
    return 1;
  }

  Panel panel = spawn(argv + 3);
  if (panel.pid < 0) {
    std::fprintf(stderr, "quorel_panel_latency: could not start the panel\n");
    return 1;
  }
  std::thread reader(readPanel, panel.out);
  int status = 1;
  auto finish = [&] {
    close(panel.in);  // the hook stops reading; the panel runs on until told to end
    kill(panel.pid, SIGTERM);
    waitpid(panel.pid, nullptr, 0);
    reader.join();
    return status;
  };

  // Until the window lists the application.
  const Deadline listed = Clock::now() + std::chrono::seconds(20);
  for (bool found = false; !found;) {
    if (Clock::now() > listed || !say(panel, {{"dump", true}})) {
      std::fprintf(stderr, "quorel_panel_latency: the panel never listed %s\n", app.c_str());
      return finish();
    }
    auto dump = waitForLine([](const nlohmann::json& j) { return j.contains("apps"); }, listed);
    if (dump && (*dump)["connected"] == true) {
      for (const auto& a : (*dump)["apps"]) found = found || a["key"] == app;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!say(panel, {{"trace", true}}) || !waitForLine(isAnswer, Clock::now() + std::chrono::seconds(5))) {
    std::fprintf(stderr, "quorel_panel_latency: the panel's hook did not answer\n");
    return finish();
  }

  std::vector<double> sentToProps, movedToProps;
  for (int i = 0; i < count; ++i) {
    // 30 … 100, each value another than the one before.
    const int volume = 30 + (i * 37) % 71;
    const float gain = AppSettings::gain(volume);
    const auto moved = Clock::now();
    if (!say(panel, {{"call", "setVolume"}, {"args", {app, volume, false}}})) break;
    const Deadline deadline = moved + std::chrono::seconds(3);
    if (!watch.waitFor([&](const Graph& g) { return bench::StreamWatch::gain(g, app) == gain; }, deadline)) {
      std::fprintf(stderr, "quorel_panel_latency: volume %d did not reach the stream\n", volume);
      return finish();
    }
    const auto applied = Clock::now();
    const std::string want = "value=" + std::to_string(volume);
    auto sent = waitForLine(
        [&](const nlohmann::json& j) {
          return j.contains("sent") && j["sent"].get<std::string>().find(want) != std::string::npos;
        },
        deadline);
    if (!sent) {
      std::fprintf(stderr, "quorel_panel_latency: the panel did not say it sent volume %d\n", volume);
      return finish();
    }
    const Clock::time_point sentAt{std::chrono::nanoseconds((*sent)["at"].get<std::int64_t>())};
    sentToProps.push_back(ms(applied - sentAt));
    movedToProps.push_back(ms(applied - moved));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (static_cast<int>(sentToProps.size()) == count && count > 0) {
    report("slider: settled value sent -> Props", sentToProps);
    report("slider: moved -> Props (150 ms settle included)", movedToProps);
    status = 0;
  }
  return finish();
}
