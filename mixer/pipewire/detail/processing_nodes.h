// The processing nodes of every application that has one (`ProcessingNodes`), by application key:
// made, re-chained and re-routed as `set` asks, and freed — streams, processor and all — when
// they are no longer asked for, after `grace`, so that a track change (one stream ending, the
// next starting) keeps the node instead of building it anew.
//
//   ProcessingNodes nodes(loop, graph, reporter);
//   nodes.attach(core);
//   nodes.set(wanted);           // new nodes made, others re-chained; the unlisted freed after `grace`
//   nodes.takeMeters()           // -> {{app, {peak, reduction, sumSquares, frames}, rate}, …}
//   nodes.problems(graph)        // graph.nodeProblems["quorel.app.X"] = "why X's node does not work"
//   nodes.clear();               // every node freed now
//
// Loop thread or its lock held. The grace timer runs on the loop.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

#include "mixer/live/live_processor.h"
#include "mixer/pipewire/detail/graph_mirror.h"
#include "mixer/pipewire/detail/loop.h"
#include "mixer/pipewire/detail/processing_streams.h"
#include "mixer/processing.h"
#include "mixer/sound_server.h"

namespace quorel::detail {

class ProcessingNodes {
 public:
  // How long a node that is no longer asked for is kept, unused, in case it is asked for again.
  static constexpr std::chrono::seconds grace{3};

  ProcessingNodes(pw_loop* loop, GraphMirror& graph, Reporter& reporter);
  ~ProcessingNodes();
  ProcessingNodes(const ProcessingNodes&) = delete;
  ProcessingNodes& operator=(const ProcessingNodes&) = delete;

  // The connection new nodes are made on (nullptr: none; `clear` first).
  void attach(pw_core* core) noexcept { core_ = core; }
  // Makes the nodes these: new ones are made, listed ones get their chain and output, a listed
  // node that failed is closed (it stays, with its problem, until no longer listed), unlisted
  // ones are freed `grace` after they were last listed.
  void set(std::span<const ProcessingNode> wanted);
  // Every node's meter since the last take, with its sample rate.
  [[nodiscard]] std::vector<SoundServer::NodeMeter> takeMeters();
  // Adds the problem of every node that does not work to `graph.nodeProblems`.
  void problems(Graph& graph) const;
  // Frees every node now.
  void clear() noexcept;
  // Puts the node's stream with this node id (its sink or its output) back to unity and unmuted.
  // False when no node has a stream with that id.
  bool setUnity(std::uint32_t nodeId) noexcept;

 private:
  struct Node;
  using Clock = std::chrono::steady_clock;

  void make(const ProcessingNode& wanted);
  void fail(Node& node, std::string why);
  // Sends a node's playback stream to its output (or back to the default).
  void route(Node& node);
  // Frees the nodes whose grace is over and sets the timer for the next.
  void sweep();
  static void onTimer(void* data, std::uint64_t expirations);

  pw_loop* loop_;
  GraphMirror& graph_;
  Reporter& reporter_;
  pw_core* core_ = nullptr;
  spa_source* timer_ = nullptr;
  std::map<std::string, std::unique_ptr<Node>> nodes_;
};

}  // namespace quorel::detail
