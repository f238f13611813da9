/*
 * Keeps a local copy of PipeWire's nodes, links, clients and default metadata, and turns it into a
 * Graph on request. follow() listens to the registry; onGlobal stores the links and binds the
 * other objects, whose own listeners then fill in names, state, volumes and targets. The handlers
 * call reporter_.notify() when the copy changes, and snapshot() joins the parts by id. Events
 * arrive one by one, so a node can be known before its name, its client or its links are.
 */
#include "mixer/pipewire/detail/graph_mirror.h"

#include <algorithm>
#include <charconv>

#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>

#include "core/json/json.h"
#include "mixer/pipewire/pipewire_server.h"

namespace quorel::detail {

namespace {

constexpr std::string_view streamClass = "Stream/Output/Audio";
constexpr std::string_view sinkClass = "Audio/Sink";
constexpr std::string_view sourceClass = "Audio/Source";  // also Audio/Source/Virtual
constexpr std::string_view recordingClass = "Stream/Input/Audio";

// Null becomes an empty view, since a string_view must not be built from a null pointer; a missing
// property then simply equals none of the names it is compared with.
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

const char* lookup(const spa_dict* dict, const char* key) { return dict ? spa_dict_lookup(dict, key) : nullptr; }

// Takes a whole decimal number or nothing: "57" gives 57, while "", "-1", "57x" and values too
// large for 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The "name" of a metadata value such as {"name":"alsa_output.pci-0000_00_1f.3.analog-stereo"}.
std::optional<std::string> nameOfJSON(const char* value) {
  // A removed metadata key is reported with a null value, so a removal ends up as no name.
  if (!value) return std::nullopt;
  auto parsed = json::parse(value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("name");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The keys that say which application a stream belongs to, and (withNames) its media and node name.
Graph::Properties identity(const spa_dict* props, bool withNames) {
  Graph::Properties out;
  for (std::string_view key : {Graph::Keys::applicationId, Graph::Keys::portalAppId, Graph::Keys::processBinary,
                               Graph::Keys::applicationName, Graph::Keys::mediaName, Graph::Keys::nodeName}) {
    // Left out for clients, as addClientKeys would otherwise fill a client's media or node name
    // into its streams as if it were theirs.
    if (!withNames && (key == Graph::Keys::mediaName || key == Graph::Keys::nodeName)) continue;
    if (const char* v = lookup(props, std::string(key).c_str())) out.emplace(key, v);
  }
  return out;
}

}  // namespace

// Starts over: what was mirrored from an earlier core is dropped before the new registry is
// listened to. The listener holds `this`, so the mirror must stay at its address while it listens.
void GraphMirror::follow(pw_core* core) {
  clear();
  static constexpr pw_registry_events events{
      .version = PW_VERSION_REGISTRY_EVENTS,
      .global = &GraphMirror::onGlobal,
      .global_remove = &GraphMirror::onGlobalRemove,
  };
  registry_.reset(pw_core_get_registry(core, PW_VERSION_REGISTRY, 0));
  if (registry_) pw_registry_add_listener(registry_.get(), registry_.hook(), &events, this);
}

// The nodes, clients and metadata were bound through the registry, so their proxies go first and
// the registry last. Nobody is notified.
void GraphMirror::clear() noexcept {
  nodes_.clear();
  links_.clear();
  clients_.clear();
  forgetMetadata();
  registry_.reset();
}

// These values were learned from the metadata object and mean nothing without it. The invalid id
// keeps onGlobalRemove from matching a later object.
void GraphMirror::forgetMetadata() noexcept {
  metadata_.reset();
  metadataId_ = SPA_ID_INVALID;
  targets_.clear();
  targetNodes_.clear();
  defaultSink_.reset();
  configuredSink_.reset();
  defaultSource_.reset();
}

Graph GraphMirror::snapshot() const {
  Graph g;
  for (const auto& [id, n] : nodes_) {
    // The mixer's own playback streams and level meters (no call, no application).
    if (n->own && (n->kind == Kind::stream || n->kind == Kind::recording)) continue;
    if (n->kind == Kind::stream) {
      Graph::Stream s;
      s.serial = n->serial;
      s.id = n->id;
      s.properties = n->properties;
      addClientKeys(*n, s.properties);
      s.running = n->running;
      s.props = n->values;
      // The target is what the metadata asks for, the sink is where the links lead; the two can
      // differ, for example while a move is under way.
      s.target = targetOf(n->id);
      s.sink = linkedSink(n->id);
      s.startedPlaying = n->startedPlaying;
      g.streams.push_back(std::move(s));
    } else if (n->kind == Kind::recording) {
      Graph::Recording r;
      r.serial = n->serial;
      r.id = n->id;
      r.properties = n->properties;
      addClientKeys(*n, r.properties);
      r.running = n->running;
      r.fromSink = n->capturesSink;
      g.recordings.push_back(std::move(r));
    } else {
      Graph::Device d;
      d.serial = n->serial;
      d.id = n->id;
      d.name = n->name;
      d.description = n->description;
      d.props = n->values;
      d.own = n->own;
      d.alias = n->alias;
      if (n->own && n->kind == Kind::sink) {
        // Its output stream is named after it (processing_streams.cc).
        const std::string outputName = n->name + ".output";
        // For the sink quorel.app.x this finds the mixer's stream quorel.app.x.output and records
        // where that one is linked. Without such a stream the output fields keep their defaults.
        for (const auto& [oid, o] : nodes_) {
          if (!o->own || o->kind != Kind::stream || o->name != outputName) continue;
          d.output = linkedSink(oid);
          d.outputStream = o->serial;
          d.outputProps = o->values;
        }
      }
      (n->kind == Kind::sink ? g.sinks : g.sources).push_back(std::move(d));
    }
  }
  // PipeWire reuses ids but not serials, so sorting by serial keeps the order steady as objects
  // come and go.
  auto bySerial = [](const auto& a, const auto& b) { return a.serial < b.serial; };
  std::sort(g.streams.begin(), g.streams.end(), bySerial);
  std::sort(g.sinks.begin(), g.sinks.end(), bySerial);
  std::sort(g.sources.begin(), g.sources.end(), bySerial);
  std::sort(g.recordings.begin(), g.recordings.end(), bySerial);
  g.defaultSink = defaultSink_;
  g.configuredSink = configuredSink_;
  g.defaultSource = defaultSource_;
  return g;
}

// emplace leaves an existing key alone, so the stream's own properties win and the client's fill
// the gaps: a stream whose application.name is Player keeps it even if its client says Other.
void GraphMirror::addClientKeys(const Node& node, Graph::Properties& properties) const {
  if (auto c = clients_.find(node.clientId); c != clients_.end()) {
    for (const auto& [k, v] : c->second->properties) properties.emplace(k, v);
  }
}

// A linear search, since nodes_ is keyed by id while actions name their objects by serial. The
// pointer is good until the node is removed.
const GraphMirror::Node* GraphMirror::bySerial(std::uint64_t serial) const {
  for (const auto& [id, n] : nodes_) {
    if (n->serial == serial) return n.get();
  }
  return nullptr;
}

const GraphMirror::Node* GraphMirror::sinkByName(std::string_view name) const {
  // A node has no name until its info arrives, so an empty name could match a sink that is merely
  // new.
  if (name.empty()) return nullptr;
  for (const auto& [id, n] : nodes_) {
    if (n->kind == Kind::sink && n->name == name) return n.get();
  }
  return nullptr;
}

std::optional<std::string> GraphMirror::linkedSink(std::uint32_t id) const {
  for (const auto& [linkId, link] : links_) {
    // A stereo stream usually has a link per channel; the first one found that ends at a known
    // sink decides. A link to a node that is not mirrored is passed over.
    if (link.output != id) continue;
    auto n = nodes_.find(link.input);
    if (n != nodes_.end() && n->second->kind == Kind::sink) return n->second->name;
  }
  return std::nullopt;
}

// target.object takes precedence; target.node, which holds a node id, is read only without it. A
// target.object can be a serial or a name: with a sink of serial 57 named a, both "57" and "a"
// give a. If no sink matches, the raw text is returned, so a stream aimed at an absent sink can
// still be told from one without a target.
std::optional<std::string> GraphMirror::targetOf(std::uint32_t id) const {
  auto it = targets_.find(id);
  if (it == targets_.end()) {
    auto byId = targetNodes_.find(id);
    if (byId == targetNodes_.end()) return std::nullopt;
    auto nodeId = number(byId->second);
    if (!nodeId) return std::nullopt;  // "-1": none
    auto n = nodes_.find(static_cast<std::uint32_t>(*nodeId));
    if (n == nodes_.end() || n->second->kind != Kind::sink) return std::nullopt;
    return n->second->name;
  }
  // An explicit wish for the default, which also hides any target.node of the same stream.
  if (it->second == "-1") return std::nullopt;
  auto serial = number(it->second);
  for (const auto& [nodeId, n] : nodes_) {
    if (n->kind != Kind::sink) continue;
    if ((serial && n->serial == *serial) || n->name == it->second) return n->name;
  }
  return it->second;
}

// ---- Registry ----

void GraphMirror::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                           const spa_dict* props) {
  auto* self = static_cast<GraphMirror*>(data);
  const std::string_view t = text(type);
  if (t == PW_TYPE_INTERFACE_Node) {
    self->addNode(id, props);
  } else if (t == PW_TYPE_INTERFACE_Link) {
    self->addLink(id, props);
  } else if (t == PW_TYPE_INTERFACE_Client) {
    self->addClient(id);
  } else if (t == PW_TYPE_INTERFACE_Metadata && text(lookup(props, PW_KEY_METADATA_NAME)) == "default") {
    // PipeWire can have several metadata objects; the one named default holds the default devices
    // and the stream targets.
    self->addMetadata(id);
  }
}

void GraphMirror::onGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<GraphMirror*>(data);
  if (self->nodes_.erase(id) > 0) {
    // Ids are reused, so a target left behind would pass to a later node with this id.
    self->targets_.erase(id);
    self->targetNodes_.erase(id);
    self->reporter_.notify();
  }
  if (self->links_.erase(id) > 0) self->reporter_.notify();
  if (self->clients_.erase(id) > 0) self->reporter_.notify();
  if (id == self->metadataId_ && self->metadata_) {
    self->forgetMetadata();
    self->reporter_.notify();
  }
}

// ---- Links ----

void GraphMirror::addLink(std::uint32_t id, const spa_dict* props) {
  auto output = number(text(lookup(props, PW_KEY_LINK_OUTPUT_NODE)));
  auto input = number(text(lookup(props, PW_KEY_LINK_INPUT_NODE)));
  // A link without both ends cannot be followed from stream to sink, so it is not stored.
  if (!output || !input) return;
  links_[id] = Link{static_cast<std::uint32_t>(*output), static_cast<std::uint32_t>(*input)};
  reporter_.notify();
}

// ---- Nodes ----

void GraphMirror::addNode(std::uint32_t id, const spa_dict* props) {
  // Sets the node up from its registry entry, which gives the class and the serial; name, state
  // and volumes come later through onNodeInfo and onNodeParam. Nodes of other media classes, such
  // as video, are ignored.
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
  node->proxy.reset(
      static_cast<pw_node*>(pw_registry_bind(registry_.get(), id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
  if (!node->proxy) return;
  static constexpr pw_node_events events{
      .version = PW_VERSION_NODE_EVENTS,
      .info = &GraphMirror::onNodeInfo,
      .param = &GraphMirror::onNodeParam,
  };
  // The listener gets the raw Node pointer. The node lives on the heap, so moving its unique_ptr
  // into nodes_ below leaves that address valid.
  pw_node_add_listener(node->proxy.get(), node->proxy.hook(), &events, node.get());
  std::uint32_t ids[] = {SPA_PARAM_Props};
  // Makes PipeWire send the present Props and then their changes to onNodeParam.
  pw_node_subscribe_params(node->proxy.get(), ids, 1);
  nodes_[id] = std::move(node);
  reporter_.notify();
}

void GraphMirror::onNodeInfo(void* data, const pw_node_info* info) {
  auto* node = static_cast<Node*>(data);
  GraphMirror* self = node->owner;
  // The mask says which parts of the info are new; the others are left as they were.
  if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
    const bool running = info->state == PW_NODE_STATE_RUNNING;
    // Counts the step from not running to running, so repeated reports keep the number. If A
    // starts, then B, and A starts again after a pause, A has the highest number.
    if (running && !node->running) node->startedPlaying = ++self->playCounter_;
    node->running = running;
  }
  if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
    node->name = text(lookup(info->props, PW_KEY_NODE_NAME));
    node->description = text(lookup(info->props, PW_KEY_NODE_DESCRIPTION));
    // The presence of the key decides, whatever its value.
    node->own = lookup(info->props, ownNodeKey) != nullptr;
    // A missing client id becomes the invalid id, which belongs to no client, so addClientKeys
    // then adds nothing.
    node->clientId =
        static_cast<std::uint32_t>(number(text(lookup(info->props, PW_KEY_CLIENT_ID))).value_or(SPA_ID_INVALID));
    node->alias = text(lookup(info->props, "device.alias"));
    node->capturesSink = text(lookup(info->props, PW_KEY_STREAM_CAPTURE_SINK)) == "true";
    if (node->kind == Kind::stream || node->kind == Kind::recording) node->properties = identity(info->props, true);
  }
  self->reporter_.notify();
}

void GraphMirror::onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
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
        // Copies at most SPA_AUDIO_MAX_CHANNELS values and returns how many, so the range below
        // stays within the array.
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
  // A report that repeats the known values has returned above, so it causes no notification.
  node->values = std::move(values);
  node->owner->reporter_.notify();
}

// ---- Clients and metadata ----

void GraphMirror::addClient(std::uint32_t id) {
  auto client = std::make_unique<Client>();
  client->owner = this;
  client->proxy.reset(
      static_cast<pw_client*>(pw_registry_bind(registry_.get(), id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0)));
  if (!client->proxy) return;
  static constexpr pw_client_events events{
      .version = PW_VERSION_CLIENT_EVENTS,
      .info = &GraphMirror::onClientInfo,
      .permissions = nullptr,
  };
  pw_client_add_listener(client->proxy.get(), client->proxy.hook(), &events, client.get());
  // Not notified yet, as a client without properties adds nothing to a snapshot; onClientInfo does
  // it when they arrive.
  clients_[id] = std::move(client);
}

void GraphMirror::onClientInfo(void* data, const pw_client_info* info) {
  auto* client = static_cast<Client*>(data);
  if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) && info->props) {
    client->properties = identity(info->props, false);
    client->owner->reporter_.notify();
  }
}

void GraphMirror::addMetadata(std::uint32_t id) {
  metadata_.reset(static_cast<pw_metadata*>(
      pw_registry_bind(registry_.get(), id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0)));
  if (!metadata_) return;
  // Kept because a removal event carries nothing but the id.
  metadataId_ = id;
  static constexpr pw_metadata_events events{
      .version = PW_VERSION_METADATA_EVENTS,
      .property = &GraphMirror::onMetadataProperty,
  };
  pw_metadata_add_listener(metadata_.get(), metadata_.hook(), &events, this);
}

// The subject is a node's id for the target keys and PW_ID_CORE for the defaults. A null value
// means that the key was removed.
int GraphMirror::onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char*,
                                    const char* value) {
  auto* self = static_cast<GraphMirror*>(data);
  if (!key) {  // everything of the subject was removed
    if (subject == PW_ID_CORE) {
      self->defaultSink_.reset();
      self->defaultSource_.reset();
    }
    self->targets_.erase(subject);
    self->targetNodes_.erase(subject);
  } else if (subject == PW_ID_CORE && text(key) == "default.audio.sink") {
    self->defaultSink_ = nameOfJSON(value);
  } else if (subject == PW_ID_CORE && text(key) == "default.configured.audio.sink") {
    self->configuredSink_ = nameOfJSON(value);
  } else if (subject == PW_ID_CORE && text(key) == "default.audio.source") {
    self->defaultSource_ = nameOfJSON(value);
  } else if (text(key) == "target.object") {
    // Stored even if no node with this id is mirrored yet; targetOf interprets the text when a
    // snapshot is taken.
    if (value) self->targets_[subject] = value;
    else self->targets_.erase(subject);
  } else if (text(key) == "target.node") {
    if (value) self->targetNodes_[subject] = value;
    else self->targetNodes_.erase(subject);
  } else {
    // Other keys do not show in a snapshot, so they skip the notification.
    return 0;
  }
  self->reporter_.notify();
  return 0;
}

}  // namespace quorel::detail
