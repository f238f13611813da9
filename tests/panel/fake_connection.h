// A MixerConnection for the panel's unit tests: records what is sent, and pushes lines as the
// mixer would.
//
//   FakeConnection c;
//   c.up();                                  // connected (as a mixer that just answered the socket)
//   c.push(R"({"levels":{"a":0.5}})");       // as if the mixer sent it
//   c.sent                                   // -> every line sent, in order
#pragma once

#include <string>
#include <vector>

#include "panel/connection.h"

namespace quorel {

class FakeConnection final : public MixerConnection {
 public:
  std::vector<std::string> sent;
  bool levels = true;
  bool connected = false;

  void start() override {}
  bool send(const std::string& line) override {
    if (!connected) return false;
    sent.push_back(line);
    return true;
  }
  bool setLevels(bool on) override {
    if (levels == on) return false;
    levels = on;
    return send(R"({"subscribe":{"levels":)" + std::string(on ? "true" : "false") + "}}");
  }
  bool isConnected() const override { return connected; }

  void up() {
    connected = true;
    emit connectedChanged(true);
  }
  void down() {
    connected = false;
    emit connectedChanged(false);
  }
  void push(const std::string& line) { emit lineReceived(line); }
};

}  // namespace quorel
