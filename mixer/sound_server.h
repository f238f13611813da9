// The mixer's view of a sound server, as an interface: the service asks it for snapshots of the
// graph and hands it the model's actions. The PipeWire client (mixer/pipewire/) implements it;
// tests implement it with a graph in memory. This interface knows neither the model (mixer.h)
// nor the live processor (mixer/live/): the build's layer check keeps it so.
//
//   auto server = makePipeWireServer([&] { post(io, onGraphChanged); }, log);
//   server->connect();               // -> {} or "cannot connect to PipeWire: …"
//   Graph g = server->snapshot();    // streams, devices and defaults as they are now
//   server->apply({SetStreamProps{serial, {0.25f, 0.25f}, false}});
#pragma once

#include <expected>
#include <functional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mixer/actions.h"
#include "mixer/graph.h"
#include "mixer/processing.h"

namespace quorel {

class SoundServer {
 public:
  // Called from any thread whenever the graph or the connection changed; the receiver then takes
  // a snapshot on its own thread. Calls are coalesced: one per snapshot taken at most.
  using Changed = std::function<void()>;
  // One line about something that went wrong inside (called from any thread).
  using Log = std::function<void(std::string_view)>;

  virtual ~SoundServer() = default;

  // Connects, dropping an earlier connection first. The error says why the server cannot be
  // reached. After a connection is lost, the snapshot says `connected = false`.
  virtual std::expected<void, std::string> connect() = 0;
  // Drops the connection (streams keep playing: the mixer makes no links of its own).
  virtual void disconnect() = 0;
  // The graph as the server showed it last.
  virtual Graph snapshot() = 0;
  // Carries out actions; those on streams or devices that are gone are skipped.
  virtual void apply(std::span<const Action> actions) = 0;

  // The meters of one processing node since the last `takeMeters`.
  struct NodeMeter {
    // What the node's meter gathered: the loudest sample, the deepest limiter gain (1: none),
    // the sum over frames of the louder channel's square, and the number of frames.
    struct Reading {
      float peak = 0;
      float reduction = 1;
      double sumSquares = 0;
      std::uint64_t frames = 0;
    };
    std::string app;
    Reading reading;
    double rate = 0;  // its sample rate, 0 before it knows it
  };
  // Makes the processing nodes exactly these, by application: new ones are made, the others get
  // their new chain and output, and nodes not listed go away (their streams then fall back to
  // the default output); a server may keep an unlisted node, unused, for a few seconds, in case
  // it is listed again. A node that cannot be made shows in the snapshot's `nodeProblems`.
  // A server without processing ignores the call.
  virtual void process(std::span<const ProcessingNode> nodes) { (void)nodes; }
  virtual std::vector<NodeMeter> takeMeters() { return {}; }

  // The loudest sample of one application's watched streams since the last `takePeaks`.
  struct StreamPeak {
    std::string app;
    float peak = 0;
    friend bool operator==(const StreamPeak&, const StreamPeak&) = default;
  };
  // Watches exactly these streams' peaks (a small capture of each stream's output, as desktop
  // mixers meter streams); an empty list stops every watch, so that nothing runs for meters
  // nobody looks at. Streams that are gone are skipped. A server without meters ignores it.
  virtual void watchPeaks(std::span<const PeakWatch> streams) { (void)streams; }
  // One entry per application with a watched stream that delivered audio since the last take.
  virtual std::vector<StreamPeak> takePeaks() { return {}; }
};

}  // namespace quorel
