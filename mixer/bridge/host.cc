#include "mixer/bridge/host.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/fs/file.h"
#include "core/json/json.h"
#include "core/text/text.h"
#include "mixer/control/client.h"

namespace quorel {

BridgeHost::BridgeHost(std::string browser, std::size_t maxLineBytes)
    : browser_(std::move(browser)), maxLine_(maxLineBytes) {}

TabReport BridgeHost::fitted(TabReport report, std::string_view browser, std::size_t maxLineBytes,
                             std::size_t& dropped) {
  dropped = 0;
  for (BrowserTab& tab : report.tabs) {
    tab.title.resize(text::cutUTF8(tab.title, maxTitleBytes).size());
    tab.url.resize(text::cutUTF8(tab.url, maxURLBytes).size());
  }
  std::vector<std::vector<BrowserTab>::size_type> sizes;
  sizes.reserve(report.tabs.size());
  for (const BrowserTab& tab : report.tabs) sizes.push_back(json::encode(tab).size());
  report.type.resize(text::cutUTF8(report.type, maxTitleBytes).size());
  TabReport empty{report.type, {}};
  const std::size_t base =
      ControlProtocol::bridgeRequest({std::string(browser), std::move(empty)}).size();
  std::size_t total = base;
  for (std::size_t i = 0; i < sizes.size(); ++i) total += sizes[i] + (i > 0 ? 1 : 0);  // the commas
  std::vector<bool> keep(report.tabs.size(), true);
  for (bool audible : {false, true}) {
    for (std::size_t i = report.tabs.size(); i-- > 0 && total > maxLineBytes;) {
      if (report.tabs[i].audible != audible || !keep[i]) continue;
      keep[i] = false;
      total -= sizes[i] + 1;
      ++dropped;
    }
  }
  if (dropped > 0) {
    std::size_t i = 0;
    std::erase_if(report.tabs, [&](const BrowserTab&) { return !keep[i++]; });
  }
  return report;
}

std::expected<std::string, std::string> BridgeHost::fromBrowser(std::string_view payload) {
  auto report = TabReport::decode(payload);
  if (!report) return std::unexpected(report.error().message());
  latest_ = fitted(std::move(*report), browser_, maxLine_, dropped_);
  return ControlProtocol::bridgeRequest({browser_, latest_});
}

std::string BridgeHost::hello() const { return ControlProtocol::bridgeRequest({browser_, latest_}); }

BridgeHost::FromMixer BridgeHost::fromMixer(std::string_view line) const {
  FromMixer out;
  if (auto command = ControlProtocol::readTabCommandPush(line)) {
    out.frame = NativeMessage::frame(command->encode());
    if (!out.frame) out.message = "a tab command from the mixer is too large for the browser; not sent";
    return out;
  }
  auto value = json::parse(line);
  if (!value || !value->is_object()) {
    out.message = "the mixer sent a line that is not a JSON object; ignored";
  } else if (value->contains("ok") && !value->value("ok", true)) {
    out.message = "the mixer refused a report: " + value->value("error", std::string("(no reason given)"));
  }
  return out;
}

// ---- The host's loop ----

namespace {

using Clock = std::chrono::steady_clock;

class Loop {
 public:
  explicit Loop(const BridgeHostOptions& options)
      : options_(options), host_(options.browser), retryDelay_(options.firstRetryDelay) {}

  int run() {
    for (;;) {
      if (!mixer_ && Clock::now() >= nextTry_) connect();
      pollfd fds[2] = {{options_.input, POLLIN, 0}, {mixer_ ? mixer_->fd() : -1, POLLIN, 0}};
      int timeout = -1;
      if (!mixer_) {
        timeout = static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(nextTry_ - Clock::now()).count()));
      }
      if (::poll(fds, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        say(std::string("cannot wait for input: ") + std::strerror(errno));
        return 1;
      }
      if (fds[1].revents != 0) fromMixer();
      if (fds[0].revents != 0) {
        if (auto ended = fromBrowser()) return *ended;
      }
      if (writeFailed_) return 1;
    }
  }

 private:
  void say(std::string_view line) const {
    if (options_.log) options_.log(line);
  }

  // ---- The mixer ----

  void connect() {
    auto opened = ControlConnection::open(options_.socket);
    if (opened) {
      mixer_.emplace(std::move(*opened));
      if (auto sent = mixer_->send(host_.hello()); !sent) {
        lost("cannot reach the mixer: " + sent.error());
        return;
      }
      say(waiting_ || lost_ ? "connected to the mixer; it has the latest tabs" : "connected to the mixer");
      waiting_ = lost_ = false;
      retryDelay_ = options_.firstRetryDelay;
      // A mixer that has nothing yet gets the tabs as soon as the browser sends them again.
      if (!host_.hasReport()) toBrowser(*NativeMessage::frame(TabCommand::resend.encode()));
      return;
    }
    if (!waiting_) {
      say("no mixer to hand the tabs to (" + opened.error().message +
          "); keeping the browser's latest report and trying again");
    }
    waiting_ = true;
    scheduleRetry();
  }

  void scheduleRetry() {
    nextTry_ = Clock::now() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, options_.maxRetryDelay);
  }

  void lost(const std::string& why) {
    mixer_.reset();
    if (!lost_) say(why + "; keeping the browser's latest report and trying again");
    lost_ = true;
    retryDelay_ = options_.firstRetryDelay;
    scheduleRetry();
  }

  void fromMixer() {
    auto lines = mixer_->receive();
    if (!lines) {
      lost("lost the mixer (" + lines.error() + ")");
      return;
    }
    for (const std::string& line : *lines) {
      const BridgeHost::FromMixer what = host_.fromMixer(line);
      if (what.message) say(*what.message);
      if (what.frame && !toBrowser(*what.frame)) return;
    }
  }

  // ---- The browser ----

  // Reads what the browser sent; the exit status once the host must end.
  std::optional<int> fromBrowser() {
    const std::span<char> room = reader_.room();
    const ssize_t n = ::read(options_.input, room.data(), room.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return std::nullopt;
      say(std::string("cannot read from the browser: ") + std::strerror(errno));
      return 1;
    }
    if (n == 0) {
      const std::size_t held = reader_.pending().size();
      if (held == 0) return 0;  // the browser closed the port
      say("the browser's input ended inside a message (" + std::to_string(held) +
          " bytes of an unfinished frame were dropped); stopping");
      return 1;
    }
    reader_.commit(static_cast<std::size_t>(n));
    auto payloads = reader_.take();
    if (!payloads) {
      std::uint32_t length = 0;
      std::memcpy(&length, reader_.pending().data(), sizeof length);
      say("the browser announced a message of " + std::to_string(length) + " bytes, more than the limit of " +
          std::to_string(NativeMessage::maxIncoming) + "; the stream cannot be followed further; stopping");
      return 1;
    }
    for (std::string_view payload : *payloads) {
      auto line = host_.fromBrowser(payload);
      if (!line) {
        say("a message from the browser is not a tab report (" + line.error() + "); ignored");
        continue;
      }
      if (host_.dropped() > 0) {
        say("the browser's report lists too many tabs for the mixer: " + std::to_string(host_.dropped()) +
            " were left out (inaudible ones first)");
      }
      if (mixer_) {
        if (auto sent = mixer_->send(*line); !sent) lost("cannot reach the mixer: " + sent.error());
      }
    }
    return std::nullopt;
  }

  // Writes a whole frame to the browser; false (and the host ends) when it cannot.
  bool toBrowser(std::string_view frame) {
    for (std::size_t done = 0; done < frame.size();) {
      const ssize_t n = ::write(options_.output, frame.data() + done, frame.size() - done);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (!writeFailed_) say(std::string("cannot write to the browser: ") + std::strerror(errno));
        writeFailed_ = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  const BridgeHostOptions& options_;
  BridgeHost host_;
  NativeMessage::Reader reader_;
  std::optional<ControlConnection> mixer_;
  Clock::time_point nextTry_ = Clock::now();
  std::chrono::milliseconds retryDelay_;
  bool waiting_ = false;     // told that no mixer runs
  bool lost_ = false;        // told that the mixer went away
  bool writeFailed_ = false;
};

}  // namespace

int runBridgeHost(const BridgeHostOptions& options) { return Loop(options).run(); }

std::string parentBrowserName() {
  auto comm = fs::readFile("/proc/" + std::to_string(::getppid()) + "/comm");
  std::string name = comm ? std::move(*comm) : std::string();
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  for (char& c : name) {
    if (!ControlProtocol::validBrowserName(std::string_view(&c, 1))) c = '-';
  }
  if (name.size() > ControlProtocol::maxBrowserNameBytes) name.resize(ControlProtocol::maxBrowserNameBytes);
  return ControlProtocol::validBrowserName(name) ? name : "browser";
}

}  // namespace quorel
