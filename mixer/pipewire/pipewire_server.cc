/*
 * Owns one PipeWire connection and the thread loop it runs on, and serializes all use of them.
 * Each public call takes the loop's lock, so it cannot interleave with event callbacks on the loop
 * thread, then hands the work to the graph mirror, the processing nodes or the peak monitors.
 * `connect` points those three at a new core and `teardown` detaches them before the core goes.
 * After a loss only a flag changes: snapshots come back empty and actions are ignored until
 * `connect` is called again.
 */
#include "mixer/pipewire/pipewire_server.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "mixer/pipewire/detail/action_writer.h"
#include "mixer/pipewire/detail/graph_mirror.h"
#include "mixer/pipewire/detail/loop.h"
#include "mixer/pipewire/detail/peak_monitors.h"
#include "mixer/pipewire/detail/processing_nodes.h"

namespace quorel {

namespace {

using detail::ThreadLoopLock;

// The connection, its loop and its lock; the graph mirror, the action writer and the processing
// nodes do the rest.
class PipeWireServer final : public SoundServer {
 public:
  PipeWireServer(Changed changed, Log log) : reporter_(std::move(changed), std::move(log)) {
    static std::once_flag once;
    // Library setup belongs to the process, not to one server, so the static flag is shared by all
    // instances; it must come before any other PipeWire call.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new("quorel-pipewire", nullptr);
    // client-rt.conf: the processing nodes' data thread asks for real-time scheduling.
    pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Quorel mixer", PW_KEY_APP_ID, "app.quorel.mixer",
                                             ownNodeKey, "mixer", PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), props, 0);
    graph_ = std::make_unique<detail::GraphMirror>(reporter_);
    processing_ = std::make_unique<detail::ProcessingNodes>(pw_thread_loop_get_loop(loop_), *graph_, reporter_);
    peaks_ = std::make_unique<detail::PeakMonitors>(reporter_);
    // Started last: no callback can run before the helpers exist, so the constructor needs no
    // lock.
    pw_thread_loop_start(loop_);
  }

  ~PipeWireServer() override {
    {
      // The inner scope releases the lock before the loop is stopped; stopping waits for the loop
      // thread, which may itself need the lock to finish.
      ThreadLoopLock lock(loop_);
      teardown();
      peaks_.reset();
      // Goes before the mirror, to which the nodes hold a reference.
      processing_.reset();
      graph_.reset();
    }
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::expected<void, std::string> connect() override {
    ThreadLoopLock lock(loop_);
    // Makes a second `connect` a reconnect; if the new connection fails, the server is left
    // plainly disconnected.
    teardown();
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return std::unexpected(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
    static constexpr pw_core_events events{
        .version = PW_VERSION_CORE_EVENTS,
        .info = nullptr,
        .done = nullptr,
        .ping = nullptr,
        .error = &PipeWireServer::onCoreError,
        .remove_id = nullptr,
        .bound_id = nullptr,
        .add_mem = nullptr,
        .remove_mem = nullptr,
    };
    pw_core_add_listener(core_, coreHook_.get(), &events, this);
    graph_->follow(core_);
    processing_->attach(core_);
    peaks_->attach(core_);
    connected_ = true;
    reporter_.notify();
    return {};
  }

  void disconnect() override {
    ThreadLoopLock lock(loop_);
    teardown();
    reporter_.notify();
  }

  Graph snapshot() override {
    ThreadLoopLock lock(loop_);
    reporter_.taken();
    if (!connected_) {
      Graph lost;  // what a lost connection still holds is gone
      lost.connected = false;
      return lost;
    }
    Graph g = graph_->snapshot();
    g.connected = true;
    processing_->problems(g);
    return g;
  }

  void apply(std::span<const Action> actions) override {
    ThreadLoopLock lock(loop_);
    if (!connected_) return;
    for (const Action& action : actions) {
      // The mixer's own nodes are put back to unity through their streams (the only values the
      // model asks of them): a Props write from this client to its own node did not take effect
      // (PipeWire 0.3.65).
      std::uint64_t serial = 0;
      // An action holds one alternative, so at most one of these lines sets the serial; 0 means
      // neither matched. For a volume set on device 57, node 57 is looked up by serial, then its
      // node id is what `setUnity` compares. The action's own values are not passed on. If no
      // stream has that id, the ordinary write below runs.
      if (const auto* a = std::get_if<SetDeviceVolume>(&action)) serial = a->device;
      if (const auto* a = std::get_if<SetStreamProps>(&action)) serial = a->stream;
      const detail::GraphMirror::Node* node = serial ? graph_->bySerial(serial) : nullptr;
      if (node && node->own && processing_->setUnity(node->id)) continue;
      detail::writeAction(*graph_, action);
    }
  }

  void process(std::span<const ProcessingNode> nodes) override {
    ThreadLoopLock lock(loop_);
    if (!connected_) return;
    processing_->set(nodes);
  }

  std::vector<NodeMeter> takeMeters() override {
    ThreadLoopLock lock(loop_);
    return processing_->takeMeters();
  }

  void watchPeaks(std::span<const PeakWatch> streams) override {
    ThreadLoopLock lock(loop_);
    if (!connected_) return;
    peaks_->set(streams);
  }

  std::vector<StreamPeak> takePeaks() override {
    ThreadLoopLock lock(loop_);
    return peaks_->take();
  }

 private:
  static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<PipeWireServer*>(data);
    // Runs on the loop thread. A broken pipe on the core only clears the flag; the old core and
    // its objects stay until the next `teardown`. Other core errors are logged and leave the
    // connection in use.
    if (id == PW_ID_CORE && res == -EPIPE) {
      self->connected_ = false;
      self->reporter_.say("lost the connection to PipeWire");
      self->reporter_.notify();
    } else if (id == PW_ID_CORE) {
      self->reporter_.say(std::string("PipeWire: ") + spa_strerror(res) + (message ? std::string(": ") + message : ""));
    }
  }

  // Frees the processing nodes, every proxy and the connection (lock held).
  void teardown() {
    // Everything made on the core is freed before the core is disconnected, since its proxies do
    // not outlive it. Also runs when nothing was ever connected.
    peaks_->clear();
    peaks_->attach(nullptr);
    processing_->clear();
    processing_->attach(nullptr);
    graph_->clear();
    coreHook_.remove();
    if (core_) pw_core_disconnect(core_);
    core_ = nullptr;
    connected_ = false;
  }

  detail::Reporter reporter_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  detail::Hook coreHook_;
  // Everything below is touched only with the loop's lock held.
  std::unique_ptr<detail::GraphMirror> graph_;
  std::unique_ptr<detail::ProcessingNodes> processing_;
  std::unique_ptr<detail::PeakMonitors> peaks_;
  // Not the same as `core_` being set: after a loss this is false while `core_` still points to
  // the old core.
  bool connected_ = false;
};

}  // namespace

// The server comes back with its loop running but unconnected.
std::unique_ptr<SoundServer> makePipeWireServer(SoundServer::Changed changed, SoundServer::Log log) {
  return std::make_unique<PipeWireServer>(std::move(changed), std::move(log));
}

}  // namespace quorel
