// The mixer's copy of the PipeWire graph (`GraphMirror`): it follows the registry — playback
// streams (`Stream/Output/Audio`), recordings (`Stream/Input/Audio`), sinks (`Audio/Sink`),
// sources (`Audio/Source*`), clients, links (which node feeds which) and the "default"
// metadata — binds each node to read its
// properties, state and `Props`, and answers with a `Graph`.
//
//   GraphMirror graph(reporter);
//   graph.follow(core);              // registry events from now on (loop thread, lock held)
//   Graph g = graph.snapshot();      // streams, recordings, devices, defaults, sorted by serial
//   graph.sinkByName("test_sink")    // -> the sink's node, or nullptr
//   graph.clear();                   // every proxy destroyed, nothing known
//
// Everything runs on the loop's thread or with its lock held. Every change calls
// `Reporter::notify`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include "mixer/graph.h"
#include "mixer/pipewire/detail/loop.h"

namespace quorel::detail {

class GraphMirror {
 public:
  enum class Kind { stream, sink, source, recording };

  struct Node {
    GraphMirror* owner = nullptr;
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    Kind kind = Kind::stream;
    Proxy<pw_node> proxy;
    Graph::Properties properties;  // a stream's identity keys
    std::string name, description;
    std::uint32_t clientId = SPA_ID_INVALID;
    bool own = false;
    bool running = false;
    bool capturesSink = false;  // a recording of a sink's monitor
    std::string alias;          // device.alias, for Bluetooth devices
    std::uint64_t startedPlaying = 0;
    std::optional<Graph::Props> values;
  };

  explicit GraphMirror(Reporter& reporter) : reporter_(reporter) {}
  GraphMirror(const GraphMirror&) = delete;
  GraphMirror& operator=(const GraphMirror&) = delete;

  // Starts following `core`'s registry (after `clear`).
  void follow(pw_core* core);
  // Destroys every proxy and forgets the graph.
  void clear() noexcept;

  // The graph as it was seen last; `connected`, `nodeProblems` are left to the caller.
  // O(nodes · log nodes); allocates.
  [[nodiscard]] Graph snapshot() const;

  // The node with this serial, or nullptr. O(nodes).
  [[nodiscard]] const Node* bySerial(std::uint64_t serial) const;
  // The sink whose node.name is `name`, or nullptr (also for an empty name). O(nodes).
  [[nodiscard]] const Node* sinkByName(std::string_view name) const;
  // The "default" metadata, or nullptr while there is none.
  pw_metadata* metadata() const noexcept { return metadata_.get(); }

 private:
  struct Client {
    GraphMirror* owner = nullptr;
    Proxy<pw_client> proxy;
    Graph::Properties properties;
  };

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);
  static void onNodeInfo(void* data, const pw_node_info* info);
  static void onNodeParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                          const spa_pod* param);
  static void onClientInfo(void* data, const pw_client_info* info);
  void addLink(std::uint32_t id, const spa_dict* props);
  // The sink node `id` is linked into (by its node.name), if any.
  std::optional<std::string> linkedSink(std::uint32_t id) const;
  static int onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char* type,
                                const char* value);

  void addNode(std::uint32_t id, const spa_dict* props);
  void addClient(std::uint32_t id);
  void addMetadata(std::uint32_t id);
  void forgetMetadata() noexcept;
  // Adds the node's client's identity keys to `properties` (the node's own win).
  void addClientKeys(const Node& node, Graph::Properties& properties) const;
  // The sink a stream was moved to, by its name: "target.object" holds a serial or a name,
  // "target.node" (what WirePlumber restores) a node id; "-1" is none.
  std::optional<std::string> targetOf(std::uint32_t id) const;

  Reporter& reporter_;
  Proxy<pw_registry> registry_;
  Proxy<pw_metadata> metadata_;
  std::uint32_t metadataId_ = SPA_ID_INVALID;
  std::uint64_t playCounter_ = 0;
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  std::map<std::uint32_t, std::unique_ptr<Client>> clients_;
  std::map<std::uint32_t, std::string> targets_;      // "target.object" by stream id
  std::map<std::uint32_t, std::string> targetNodes_;  // "target.node" (a node id) by stream id
  struct Link {
    std::uint32_t output = 0, input = 0;  // node ids
  };
  std::map<std::uint32_t, Link> links_;  // by link id
  std::optional<std::string> defaultSink_, configuredSink_, defaultSource_;
};

}  // namespace quorel::detail
