#include "mixer/pipewire/detail/processing_nodes.h"

#include <optional>
#include <set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "mixer/pipewire/detail/action_writer.h"

namespace quorel::detail {

namespace {

// Gives the memory of freed nodes back to the system. Each of a node's streams converts in
// PipeWire's audioconvert, which allocates about 3 MB of buffers per stream on the loop thread;
// once freed, glibc keeps such blocks in that thread's arena (after the first one is freed it no
// longer maps blocks of that size on their own), so without a trim every node ever made stayed in
// the mixer's RSS as free but unreturned pages.
void returnFreedMemory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The further outputs' device names, and their gains.
std::vector<std::string> sinksOf(const ProcessingNode& node) {
  std::vector<std::string> out;
  for (const AlsoOutput& a : node.alsoOutputs) out.push_back(a.sink);
  return out;
}

std::vector<float> gainsOf(const ProcessingNode& node) {
  std::vector<float> out;
  for (const AlsoOutput& a : node.alsoOutputs) out.push_back(a.gain);
  return out;
}

}  // namespace

struct ProcessingNodes::Node {
  std::string app, sinkName, output;
  std::vector<std::string> alsoOutputs;  // node.names of the further outputs it plays on
  std::string problem;                  // why it does not work; empty while it does
  std::optional<Clock::time_point> unlistedSince;  // set while `set` no longer lists it
  LiveProcessor live;
  ProcessingStreams streams;            // after `live`: goes first, as it runs it
  Node(ProcessingNodes& owner, const ProcessingChain& chain)
      : live(chain), streams(live, [&owner, this](std::string why) { owner.fail(*this, std::move(why)); }) {}
};

ProcessingNodes::ProcessingNodes(pw_loop* loop, GraphMirror& graph, Reporter& reporter)
    : loop_(loop), graph_(graph), reporter_(reporter) {
  timer_ = pw_loop_add_timer(loop_, &ProcessingNodes::onTimer, this);
}

ProcessingNodes::~ProcessingNodes() {
  clear();
  if (timer_) pw_loop_destroy_source(loop_, timer_);
}

void ProcessingNodes::set(std::span<const ProcessingNode> wanted) {
  std::set<std::string> listed;
  for (const ProcessingNode& w : wanted) {
    listed.insert(w.app);
    auto it = nodes_.find(w.app);
    if (it == nodes_.end()) {
      make(w);
      continue;
    }
    Node& node = *it->second;
    node.unlistedSince.reset();
    if (!node.problem.empty()) {
      node.streams.close();
      continue;
    }
    if (node.alsoOutputs != sinksOf(w)) {  // other further outputs: the streams are made anew
      nodes_.erase(it);
      returnFreedMemory();
      make(w);
      continue;
    }
    const std::vector<float> gains = gainsOf(w);
    node.streams.setGains(w.outputGain, gains);
    if (node.live.chain() != w.chain) node.live.setChain(w.chain);
    if (node.output != w.output) {
      node.output = w.output;
      route(node);
    }
  }
  const Clock::time_point now = Clock::now();
  bool freed = false;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    Node& node = *it->second;
    if (listed.contains(it->first)) {
      ++it;
    } else if (!node.problem.empty()) {
      it = nodes_.erase(it);  // nothing worth keeping: asked for again, it is built anew
      freed = true;
    } else {
      if (!node.unlistedSince) node.unlistedSince = now;
      ++it;
    }
  }
  if (freed) returnFreedMemory();
  sweep();
}

void ProcessingNodes::make(const ProcessingNode& wanted) {
  Node& node = *(nodes_[wanted.app] = std::make_unique<Node>(*this, wanted.chain));
  node.app = wanted.app;
  node.sinkName = processingSinkName(wanted.app);
  node.output = wanted.output;
  node.alsoOutputs = sinksOf(wanted);
  std::optional<std::uint64_t> output;
  if (const GraphMirror::Node* sink = graph_.sinkByName(wanted.output)) output = sink->serial;
  // Further outputs the sound server no longer shows are left out (the next change of the list
  // makes the node anew).
  std::vector<std::uint64_t> also;
  std::vector<float> gains;
  for (const AlsoOutput& a : wanted.alsoOutputs) {
    if (const GraphMirror::Node* sink = graph_.sinkByName(a.sink)) {
      also.push_back(sink->serial);
      gains.push_back(a.gain);
    }
  }
  node.streams.setGains(wanted.outputGain, gains);
  if (!core_) {
    fail(node, "no connection to the sound server");
    return;
  }
  auto opened = node.streams.open(core_, {.sinkName = node.sinkName, .description = wanted.description,
                                          .app = node.app, .output = output, .alsoOutputs = also});
  if (!opened) fail(node, opened.error());
  else {
    std::string line = "processing node: " + node.sinkName + " for " + node.app;
    for (const std::string& name : node.alsoOutputs) line += ", also on " + name;
    reporter_.say(line);
  }
}

// Marks a node as not working: its application plays unprocessed, and its streams go at the next
// `set` (not here: this may run inside one of their own events).
void ProcessingNodes::fail(Node& node, std::string why) {
  if (!node.problem.empty()) return;
  node.problem = std::move(why);
  reporter_.say("processing node " + node.sinkName + " does not work (" + node.problem + "); " + node.app +
                " plays unprocessed");
  reporter_.notify();
}

void ProcessingNodes::route(Node& node) {
  const std::uint32_t id = node.streams.playbackId();
  if (id == SPA_ID_INVALID) return;
  std::optional<std::uint64_t> output;
  if (const GraphMirror::Node* sink = graph_.sinkByName(node.output)) output = sink->serial;
  writeTarget(graph_.metadata(), id, output);
}

std::vector<SoundServer::NodeMeter> ProcessingNodes::takeMeters() {
  std::vector<SoundServer::NodeMeter> out;
  for (const auto& [app, node] : nodes_) {
    const LevelMeter::Reading r = node->live.takeMeters();
    out.push_back({app, {r.peak, r.reduction, r.sumSquares, r.frames}, node->live.rate()});
  }
  return out;
}

void ProcessingNodes::problems(Graph& graph) const {
  for (const auto& [app, node] : nodes_) {
    if (!node->problem.empty()) graph.nodeProblems[node->sinkName] = node->problem;
  }
}

bool ProcessingNodes::setUnity(std::uint32_t nodeId) noexcept {
  for (auto& [app, node] : nodes_) {
    if (node->streams.setUnity(nodeId)) return true;
  }
  return false;
}

void ProcessingNodes::clear() noexcept {
  if (nodes_.empty()) return;
  nodes_.clear();
  returnFreedMemory();
  if (timer_) pw_loop_update_timer(loop_, timer_, nullptr, nullptr, false);
}

void ProcessingNodes::sweep() {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> next;
  bool freed = false;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const auto& since = it->second->unlistedSince;
    if (since && now - *since >= grace) {
      reporter_.say("processing node gone: " + it->second->sinkName);
      it = nodes_.erase(it);
      freed = true;
      continue;
    }
    if (since && (!next || *since + grace < *next)) next = *since + grace;
    ++it;
  }
  if (freed) returnFreedMemory();
  if (!timer_) return;
  if (!next) {
    pw_loop_update_timer(loop_, timer_, nullptr, nullptr, false);
    return;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now);
  timespec value{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
  if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;  // zero would disarm it
  pw_loop_update_timer(loop_, timer_, &value, nullptr, false);
}

void ProcessingNodes::onTimer(void* data, std::uint64_t) { static_cast<ProcessingNodes*>(data)->sweep(); }

}  // namespace quorel::detail
