#include "mixer/pipewire/pipewire_server.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <algorithm>
#include <string>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>

#include "core/json/json.h"
#include "mixer/live/live_processor.h"

namespace quorel {

namespace {

constexpr std::string_view streamClass = "Stream/Output/Audio";
constexpr std::string_view sinkClass = "Audio/Sink";
constexpr std::string_view sourceClass = "Audio/Source";  // also Audio/Source/Virtual
constexpr std::string_view recordingClass = "Stream/Input/Audio";

std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

const char* lookup(const spa_dict* dict, const char* key) { return dict ? spa_dict_lookup(dict, key) : nullptr; }

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The "name" of a metadata value such as {"name":"alsa_output.pci-0000_00_1f.3.analog-stereo"}.
std::optional<std::string> nameOfJSON(const char* value) {
  if (!value) return std::nullopt;
  auto parsed = json::parse(value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("name");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

class ThreadLoopLock {
 public:
  explicit ThreadLoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~ThreadLoopLock() { pw_thread_loop_unlock(loop_); }
  ThreadLoopLock(const ThreadLoopLock&) = delete;
  ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

class PipeWireServer final : public SoundServer {
 public:
  PipeWireServer(Changed changed, Log log) : changed_(std::move(changed)), log_(std::move(log)) {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new("quorel-pipewire", nullptr);
    // client-rt.conf: the processing nodes' data thread asks for real-time scheduling.
    pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Quorel mixer", PW_KEY_APP_ID, "app.quorel.mixer",
                                             ownNodeKey, "mixer", PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), props, 0);
    pw_thread_loop_start(loop_);
  }

  ~PipeWireServer() override {
    {
      ThreadLoopLock lock(loop_);
      teardown();
    }
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::expected<void, std::string> connect() override {
    ThreadLoopLock lock(loop_);
    teardown();
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return std::unexpected(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &PipeWireServer::onCoreError;
      return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = &PipeWireServer::onGlobal;
      e.global_remove = &PipeWireServer::onGlobalRemove;
      return e;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    connected_ = true;
    notify();
    return {};
  }

  void disconnect() override {
    ThreadLoopLock lock(loop_);
    teardown();
    notify();
  }

  Graph snapshot() override {
    ThreadLoopLock lock(loop_);
    notified_ = false;
    Graph g;
    g.connected = connected_;
    if (!connected_) return g;  // what a lost connection still holds is gone
    for (const auto& [id, n] : nodes_) {
      if (n->own && n->kind == Kind::stream) continue;  // the mixer's own playback streams
      if (n->kind == Kind::stream) {
        Graph::Stream s;
        s.serial = n->serial;
        s.id = n->id;
        s.properties = n->properties;
        if (auto c = clients_.find(n->clientId); c != clients_.end()) {
          for (const auto& [k, v] : c->second->properties) s.properties.emplace(k, v);  // the node's win
        }
        s.running = n->running;
        s.props = n->values;
        s.target = targetOf(n->id);
        s.startedPlaying = n->startedPlaying;
        g.streams.push_back(std::move(s));
      } else if (n->kind == Kind::recording) {
        Graph::Recording r;
        r.serial = n->serial;
        r.id = n->id;
        r.properties = n->properties;
        if (auto c = clients_.find(n->clientId); c != clients_.end()) {
          for (const auto& [k, v] : c->second->properties) r.properties.emplace(k, v);
        }
        r.running = n->running;
        r.fromSink = n->capturesSink;
        g.recordings.push_back(std::move(r));
      } else {
        Graph::Device d{n->serial, n->id, n->name, n->description, n->values, n->own, n->alias};
        (n->kind == Kind::sink ? g.sinks : g.sources).push_back(std::move(d));
      }
    }
    for (const auto& [app, p] : processing_) {
      if (!p->problem.empty()) g.nodeProblems[p->sinkName] = p->problem;
    }
    auto bySerial = [](const auto& a, const auto& b) { return a.serial < b.serial; };
    std::sort(g.streams.begin(), g.streams.end(), bySerial);
    std::sort(g.sinks.begin(), g.sinks.end(), bySerial);
    std::sort(g.sources.begin(), g.sources.end(), bySerial);
    std::sort(g.recordings.begin(), g.recordings.end(), bySerial);
    g.defaultSink = defaultSink_;
    g.defaultSource = defaultSource_;
    return g;
  }

  void apply(std::span<const Action> actions) override {
    ThreadLoopLock lock(loop_);
    if (!connected_) return;
    for (const Action& action : actions) {
      std::visit([this](const auto& a) { carryOut(a); }, action);
    }
  }

  void process(std::span<const ProcessingNode> nodes) override {
    ThreadLoopLock lock(loop_);
    if (!connected_) return;
    std::set<std::string> wanted;
    for (const ProcessingNode& node : nodes) {
      wanted.insert(node.app);
      auto it = processing_.find(node.app);
      if (it == processing_.end()) {
        makeNode(node);
        continue;
      }
      Processing& p = *it->second;
      if (!p.problem.empty()) {
        destroyNode(p);
        continue;
      }
      if (p.live.chain() != node.chain) p.live.setChain(node.chain);
      if (p.output != node.output) {
        p.output = node.output;
        routePlayback(p);
      }
    }
    for (auto it = processing_.begin(); it != processing_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
      } else {
        say("processing node gone: " + it->second->sinkName);
        destroyNode(*it->second);
        it = processing_.erase(it);
      }
    }
  }

  std::vector<NodeMeter> takeMeters() override {
    ThreadLoopLock lock(loop_);
    std::vector<NodeMeter> out;
    for (const auto& [app, p] : processing_) out.push_back({app, p->live.takeMeters(), p->live.rate()});
    return out;
  }

 private:
  enum class Kind { stream, sink, source, recording };

  // One application's processing node: a capture stream that shows as a sink
  // (`quorel.app.<key>`), whose audio the playback stream sends on to the output through the
  // application's `LiveProcessor`. Both streams are in one node group, so that one driver runs
  // them in the same cycle.
  struct Processing {
    PipeWireServer* owner = nullptr;
    std::string app, sinkName, output;
    LiveProcessor live;
    pw_stream* capture = nullptr;
    spa_hook captureListener{};
    pw_stream* playback = nullptr;
    spa_hook playbackListener{};
    std::string problem;  // why it does not work; empty while it does
    explicit Processing(const ProcessingChain& chain) : live(chain) {}
  };

  struct Node {
    PipeWireServer* owner = nullptr;
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    Kind kind = Kind::stream;
    pw_node* proxy = nullptr;
    spa_hook listener{};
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

  struct Client {
    PipeWireServer* owner = nullptr;
    pw_client* proxy = nullptr;
    spa_hook listener{};
    Graph::Properties properties;
  };

  // ---- Events (on the loop's thread, with its lock held) ----

  void notify() {
    if (notified_) return;
    notified_ = true;
    if (changed_) changed_();
  }

  void say(std::string line) const {
    if (log_) log_(line);
  }

  static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<PipeWireServer*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
      self->connected_ = false;
      self->say("lost the connection to PipeWire");
      self->notify();
    } else if (id == PW_ID_CORE) {
      self->say(std::string("PipeWire: ") + spa_strerror(res) + (message ? std::string(": ") + message : ""));
    }
  }

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
    auto* self = static_cast<PipeWireServer*>(data);
    const std::string_view t = text(type);
    if (t == PW_TYPE_INTERFACE_Node) {
      self->addNode(id, props);
    } else if (t == PW_TYPE_INTERFACE_Client) {
      self->addClient(id);
    } else if (t == PW_TYPE_INTERFACE_Metadata && text(lookup(props, PW_KEY_METADATA_NAME)) == "default") {
      self->addMetadata(id);
    }
  }

  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<PipeWireServer*>(data);
    if (auto it = self->nodes_.find(id); it != self->nodes_.end()) {
      destroy(it->second->proxy, it->second->listener);
      self->nodes_.erase(it);
      self->targets_.erase(id);
      self->notify();
    }
    if (auto it = self->clients_.find(id); it != self->clients_.end()) {
      destroy(it->second->proxy, it->second->listener);
      self->clients_.erase(it);
      self->notify();
    }
    if (id == self->metadataId_ && self->metadata_) {
      destroy(self->metadata_, self->metadataListener_);
      self->metadata_ = nullptr;
      self->targets_.clear();
      self->defaultSink_.reset();
      self->defaultSource_.reset();
      self->notify();
    }
  }

  template <class Proxy>
  static void destroy(Proxy* proxy, spa_hook& listener) {
    spa_hook_remove(&listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
  }

  void addNode(std::uint32_t id, const spa_dict* props) {
    const std::string_view mediaClass = text(lookup(props, PW_KEY_MEDIA_CLASS));
    Kind kind;
    if (mediaClass == streamClass) kind = Kind::stream;
    else if (mediaClass == sinkClass) kind = Kind::sink;
    else if (mediaClass.starts_with(sourceClass)) kind = Kind::source;
    else if (mediaClass == recordingClass) kind = Kind::recording;
    else return;
    auto node = std::make_unique<Node>();
    node->owner = this;
    node->id = id;
    node->kind = kind;
    node->serial = number(text(lookup(props, PW_KEY_OBJECT_SERIAL))).value_or(id);
    node->proxy = static_cast<pw_node*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!node->proxy) return;
    static const pw_node_events nodeEvents = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &PipeWireServer::onNodeInfo;
      e.param = &PipeWireServer::onNodeParam;
      return e;
    }();
    pw_node_add_listener(node->proxy, &node->listener, &nodeEvents, node.get());
    std::uint32_t ids[] = {SPA_PARAM_Props};
    pw_node_subscribe_params(node->proxy, ids, 1);
    nodes_[id] = std::move(node);
    notify();
  }

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    PipeWireServer* self = node->owner;
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
      const bool running = info->state == PW_NODE_STATE_RUNNING;
      if (running && !node->running) node->startedPlaying = ++self->playCounter_;
      node->running = running;
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
      node->name = text(lookup(info->props, PW_KEY_NODE_NAME));
      node->description = text(lookup(info->props, PW_KEY_NODE_DESCRIPTION));
      node->own = lookup(info->props, ownNodeKey) != nullptr;
      node->clientId = static_cast<std::uint32_t>(
          number(text(lookup(info->props, PW_KEY_CLIENT_ID))).value_or(SPA_ID_INVALID));
      node->alias = text(lookup(info->props, "device.alias"));
      node->capturesSink = text(lookup(info->props, PW_KEY_STREAM_CAPTURE_SINK)) == "true";
      if (node->kind == Kind::stream || node->kind == Kind::recording) node->properties = identity(info->props, true);
    }
    self->notify();
  }

  static void onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
    auto* node = static_cast<Node*>(data);
    if (id != SPA_PARAM_Props || !param || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Props)) return;
    Graph::Props values;
    bool found = false;
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
      switch (prop->key) {
        case SPA_PROP_volume:
          spa_pod_get_float(&prop->value, &values.volume);
          break;
        case SPA_PROP_mute:
          spa_pod_get_bool(&prop->value, &values.mute);
          found = true;
          break;
        case SPA_PROP_channelVolumes: {
          float volumes[SPA_AUDIO_MAX_CHANNELS];
          const std::uint32_t n = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, SPA_AUDIO_MAX_CHANNELS);
          values.channelVolumes.assign(volumes, volumes + n);
          found = true;
          break;
        }
        default:
          break;
      }
    }
    // Devices may also show Props without volumes (their own settings): those are not these.
    if (!found || values == node->values) return;
    node->values = std::move(values);
    node->owner->notify();
  }

  // The keys that say which application a stream belongs to, and its media name.
  static Graph::Properties identity(const spa_dict* props, bool withNames) {
    Graph::Properties out;
    for (std::string_view key : {Graph::Keys::applicationId, Graph::Keys::portalAppId, Graph::Keys::processBinary,
                                 Graph::Keys::applicationName, Graph::Keys::mediaName, Graph::Keys::nodeName}) {
      if (!withNames && (key == Graph::Keys::mediaName || key == Graph::Keys::nodeName)) continue;
      if (const char* v = lookup(props, std::string(key).c_str())) out.emplace(key, v);
    }
    return out;
  }

  void addClient(std::uint32_t id) {
    auto client = std::make_unique<Client>();
    client->owner = this;
    client->proxy =
        static_cast<pw_client*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (!client->proxy) return;
    static const pw_client_events clientEvents = [] {
      pw_client_events e{};
      e.version = PW_VERSION_CLIENT_EVENTS;
      e.info = &PipeWireServer::onClientInfo;
      return e;
    }();
    pw_client_add_listener(client->proxy, &client->listener, &clientEvents, client.get());
    clients_[id] = std::move(client);
  }

  static void onClientInfo(void* data, const pw_client_info* info) {
    auto* client = static_cast<Client*>(data);
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) && info->props) {
      client->properties = identity(info->props, false);
      client->owner->notify();
    }
  }

  void addMetadata(std::uint32_t id) {
    if (metadata_) destroy(metadata_, metadataListener_);
    metadata_ = static_cast<pw_metadata*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (!metadata_) return;
    metadataId_ = id;
    static const pw_metadata_events metadataEvents = [] {
      pw_metadata_events e{};
      e.version = PW_VERSION_METADATA_EVENTS;
      e.property = &PipeWireServer::onMetadataProperty;
      return e;
    }();
    pw_metadata_add_listener(metadata_, &metadataListener_, &metadataEvents, this);
  }

  static int onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char* type,
                                const char* value) {
    (void)type;
    auto* self = static_cast<PipeWireServer*>(data);
    if (!key) {  // everything of the subject was removed
      if (subject == PW_ID_CORE) {
        self->defaultSink_.reset();
        self->defaultSource_.reset();
      }
      self->targets_.erase(subject);
    } else if (subject == PW_ID_CORE && text(key) == "default.audio.sink") {
      self->defaultSink_ = nameOfJSON(value);
    } else if (subject == PW_ID_CORE && text(key) == "default.audio.source") {
      self->defaultSource_ = nameOfJSON(value);
    } else if (text(key) == "target.object") {
      if (value) self->targets_[subject] = value;
      else self->targets_.erase(subject);
    } else {
      return 0;
    }
    self->notify();
    return 0;
  }

  // The sink a stream was moved to, by its name: "target.object" holds a serial or a name.
  std::optional<std::string> targetOf(std::uint32_t id) const {
    auto it = targets_.find(id);
    if (it == targets_.end() || it->second == "-1") return std::nullopt;
    auto serial = number(it->second);
    for (const auto& [nodeId, n] : nodes_) {
      if (n->kind != Kind::sink) continue;
      if ((serial && n->serial == *serial) || n->name == it->second) return n->name;
    }
    return it->second;
  }

  Node* bySerial(std::uint64_t serial) const {
    for (const auto& [id, n] : nodes_) {
      if (n->serial == serial) return n.get();
    }
    return nullptr;
  }

  // ---- Actions (service thread, lock held) ----

  static void setProps(Node& node, const float* volumes, std::uint32_t count, bool mute) {
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    if (count > 0) {
      spa_pod_builder_prop(&b, SPA_PROP_volume, 0);
      spa_pod_builder_float(&b, 1.0f);
      spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
      spa_pod_builder_array(&b, sizeof(float), SPA_TYPE_Float, count, volumes);
    }
    spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
    spa_pod_builder_bool(&b, mute);
    const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
    pw_node_set_param(node.proxy, SPA_PARAM_Props, 0, pod);
  }

  void carryOut(const SetStreamProps& a) {
    Node* node = bySerial(a.stream);
    if (!node || a.channelVolumes.empty()) return;
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(a.channelVolumes.size(), SPA_AUDIO_MAX_CHANNELS));
    setProps(*node, a.channelVolumes.data(), count, a.mute);
  }

  void carryOut(const SetDeviceMute& a) {
    if (Node* node = bySerial(a.device)) setProps(*node, nullptr, 0, a.mute);
  }

  void carryOut(const SetStreamTarget& a) {
    Node* node = bySerial(a.stream);
    if (!node || !metadata_) return;
    if (a.sink) {
      for (const auto& [id, n] : nodes_) {
        if (n->kind == Kind::sink && n->name == *a.sink) {
          const std::string serial = std::to_string(n->serial);
          pw_metadata_set_property(metadata_, node->id, "target.object", "Spa:Id", serial.c_str());
          return;
        }
      }
    } else {
      pw_metadata_set_property(metadata_, node->id, "target.object", nullptr, nullptr);
      pw_metadata_set_property(metadata_, node->id, "target.node", nullptr, nullptr);
    }
  }

  void carryOut(const SetDefaultSink& a) {
    if (!metadata_) return;
    json::Value v = json::Value::object();
    v["name"] = a.sink;
    const std::string value = json::dump(v);
    pw_metadata_set_property(metadata_, PW_ID_CORE, "default.configured.audio.sink", "Spa:String:JSON", value.c_str());
  }

  // ---- Processing nodes (service thread or loop thread, lock held) ----

  // The stream format both ends take: 32-bit float, planar, stereo, at the graph's rate (the
  // server converts whatever the application plays, mono or six channels, 8 or 192 kHz).
  static const spa_pod* stereoFormat(spa_pod_builder& b) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info);
  }

  void makeNode(const ProcessingNode& node) {
    auto p = std::make_unique<Processing>(node.chain);
    p->owner = this;
    p->app = node.app;
    p->sinkName = processingSinkName(node.app);
    p->output = node.output;
    const std::string group = "quorel-" + p->sinkName;
    pw_properties* captureProps = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, p->sinkName.c_str(), PW_KEY_NODE_DESCRIPTION,
        node.description.c_str(), PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_NODE_LINK_GROUP, group.c_str(),
        PW_KEY_NODE_VIRTUAL, "true", SPA_KEY_AUDIO_POSITION, "[ FL FR ]", ownNodeKey, p->app.c_str(),
        "state.restore-props", "false", nullptr);
    const std::string playbackName = p->sinkName + ".output";
    pw_properties* playbackProps = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", PW_KEY_NODE_NAME, playbackName.c_str(), PW_KEY_NODE_DESCRIPTION,
        node.description.c_str(), PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_NODE_LINK_GROUP, group.c_str(),
        PW_KEY_MEDIA_NAME, node.description.c_str(), SPA_KEY_AUDIO_POSITION, "[ FL FR ]", ownNodeKey,
        p->app.c_str(), "state.restore-props", "false", "state.restore-target", "false", nullptr);
    if (const Node* out = sinkByName(node.output)) {
      pw_properties_set(playbackProps, PW_KEY_TARGET_OBJECT, std::to_string(out->serial).c_str());
    }
    p->capture = pw_stream_new(core_, p->sinkName.c_str(), captureProps);
    p->playback = pw_stream_new(core_, playbackName.c_str(), playbackProps);
    if (!p->capture || !p->playback) {
      fail(*p, std::string("cannot make its streams: ") + std::strerror(errno));
      destroyNode(*p);
      processing_[node.app] = std::move(p);
      return;
    }
    static const pw_stream_events captureEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireServer::onProcessingState;
      e.param_changed = &PipeWireServer::onCaptureParam;
      return e;
    }();
    static const pw_stream_events playbackEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireServer::onProcessingState;
      e.process = &PipeWireServer::onPlaybackProcess;
      return e;
    }();
    pw_stream_add_listener(p->capture, &p->captureListener, &captureEvents, p.get());
    pw_stream_add_listener(p->playback, &p->playbackListener, &playbackEvents, p.get());
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* captureFormat[] = {stereoFormat(b)};
    const spa_pod* playbackFormat[] = {stereoFormat(b)};
    int res = pw_stream_connect(p->capture, PW_DIRECTION_INPUT, PW_ID_ANY, flags, captureFormat, 1);
    if (res >= 0) res = pw_stream_connect(p->playback, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, playbackFormat, 1);
    if (res < 0) {
      fail(*p, std::string("cannot connect its streams: ") + spa_strerror(res));
      destroyNode(*p);
    } else {
      say("processing node: " + p->sinkName + " for " + p->app);
    }
    processing_[node.app] = std::move(p);
  }

  // Marks a node as not working: its application plays unprocessed, and its streams go at the
  // next `process` (not here: this may run inside one of their own events).
  void fail(Processing& p, std::string why) {
    if (!p.problem.empty()) return;
    p.problem = std::move(why);
    say("processing node " + p.sinkName + " does not work (" + p.problem + "); " + p.app + " plays unprocessed");
    notify();
  }

  static void destroyNode(Processing& p) {
    for (auto [stream, listener] : {std::pair{&p.capture, &p.captureListener}, std::pair{&p.playback, &p.playbackListener}}) {
      if (!*stream) continue;
      if (listener->link.next) spa_hook_remove(listener);
      *listener = spa_hook{};
      pw_stream_destroy(*stream);
      *stream = nullptr;
    }
  }

  const Node* sinkByName(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (const auto& [id, n] : nodes_) {
      if (n->kind == Kind::sink && n->name == name) return n.get();
    }
    return nullptr;
  }

  // Sends a node's playback stream to its output (or back to the default).
  void routePlayback(Processing& p) {
    if (!p.playback || !metadata_) return;
    const std::uint32_t id = pw_stream_get_node_id(p.playback);
    if (id == SPA_ID_INVALID) return;
    if (const Node* out = sinkByName(p.output)) {
      pw_metadata_set_property(metadata_, id, "target.object", "Spa:Id", std::to_string(out->serial).c_str());
    } else {
      pw_metadata_set_property(metadata_, id, "target.object", nullptr, nullptr);
    }
  }

  static void onProcessingState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* p = static_cast<Processing*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
      p->owner->fail(*p, error ? error : "the sound server refused it");
    } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
      // Our own destruction removes the listener first: this is the server (or a tool) ending it.
      p->owner->fail(*p, "the sound server removed it");
    }
  }

  // Loop thread: a format was agreed; a new rate builds a new processor here, off the audio thread.
  static void onCaptureParam(void* data, std::uint32_t id, const spa_pod* param) {
    auto* p = static_cast<Processing*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(param, &info) < 0) return;
    p->live.setRate(info.rate);
  }

  // Audio thread: the newest captured buffer through the processor into the playback buffer.
  // Allocates nothing, takes no lock, makes no system call.
  static void onPlaybackProcess(void* data) {
    auto* p = static_cast<Processing*>(data);
    pw_buffer* out = pw_stream_dequeue_buffer(p->playback);
    if (!out) return;
    pw_buffer* in = nullptr;
    while (pw_buffer* newer = pw_stream_dequeue_buffer(p->capture)) {
      if (in) pw_stream_queue_buffer(p->capture, in);
      in = newer;
    }
    spa_buffer* ob = out->buffer;
    if (ob->n_datas < 2 || !ob->datas[0].data || !ob->datas[1].data) {
      if (in) pw_stream_queue_buffer(p->capture, in);
      pw_stream_queue_buffer(p->playback, out);
      return;
    }
    float* outL = static_cast<float*>(ob->datas[0].data);
    float* outR = static_cast<float*>(ob->datas[1].data);
    std::uint32_t capacity = std::min(ob->datas[0].maxsize, ob->datas[1].maxsize) / sizeof(float);
    std::uint32_t frames = 0;
    const spa_buffer* ib = in ? in->buffer : nullptr;
    if (ib && ib->n_datas >= 2 && ib->datas[0].data && ib->datas[1].data) {
      const spa_data& l = ib->datas[0];
      const spa_data& r = ib->datas[1];
      frames = std::min({l.chunk->size, r.chunk->size, l.maxsize - std::min(l.maxsize, l.chunk->offset),
                         r.maxsize - std::min(r.maxsize, r.chunk->offset)}) / sizeof(float);
      frames = std::min(frames, capacity);
      p->live.process(static_cast<const float*>(SPA_PTROFF(l.data, l.chunk->offset, void)),
                      static_cast<const float*>(SPA_PTROFF(r.data, r.chunk->offset, void)), outL, outR, frames);
    } else {
      // Nothing captured this cycle: silence of the requested length, so the output runs on.
      frames = out->requested > 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(out->requested, capacity)) : 0;
      std::fill_n(outL, frames, 0.0f);
      std::fill_n(outR, frames, 0.0f);
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
      ob->datas[c].chunk->offset = 0;
      ob->datas[c].chunk->stride = sizeof(float);
      ob->datas[c].chunk->size = frames * sizeof(float);
    }
    if (in) pw_stream_queue_buffer(p->capture, in);
    pw_stream_queue_buffer(p->playback, out);
  }

  // ---- Connection ----

  // Destroys every proxy and the connection (lock held).
  void teardown() {
    for (auto& [app, p] : processing_) destroyNode(*p);
    processing_.clear();
    for (auto& [id, n] : nodes_) destroy(n->proxy, n->listener);
    nodes_.clear();
    for (auto& [id, c] : clients_) destroy(c->proxy, c->listener);
    clients_.clear();
    if (metadata_) destroy(metadata_, metadataListener_);
    metadata_ = nullptr;
    targets_.clear();
    defaultSink_.reset();
    defaultSource_.reset();
    if (registry_) destroy(registry_, registryListener_);
    registry_ = nullptr;
    if (core_) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
    }
    core_ = nullptr;
    connected_ = false;
  }

  Changed changed_;
  Log log_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreListener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  pw_metadata* metadata_ = nullptr;
  spa_hook metadataListener_{};
  std::uint32_t metadataId_ = SPA_ID_INVALID;

  // Everything below is touched only with the loop's lock held.
  bool connected_ = false;
  bool notified_ = false;
  std::uint64_t playCounter_ = 0;
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  std::map<std::uint32_t, std::unique_ptr<Client>> clients_;
  std::map<std::uint32_t, std::string> targets_;  // "target.object" by stream id
  std::map<std::string, std::unique_ptr<Processing>> processing_;  // by application key
  std::optional<std::string> defaultSink_, defaultSource_;
};

}  // namespace

std::unique_ptr<SoundServer> makePipeWireServer(SoundServer::Changed changed, SoundServer::Log log) {
  return std::make_unique<PipeWireServer>(std::move(changed), std::move(log));
}

}  // namespace quorel
