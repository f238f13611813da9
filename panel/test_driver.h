// `TestDriver`: a hook for end-to-end tests, on only when QUOREL_PANEL_TEST_DRIVER=1. It reads
// JSON lines on standard input and answers on standard output, one line each:
//
//   {"call":"setVolume","on":"model","args":["org.example.A",50,true]}   -> {"ok":true}
//   {"call":"setBand","on":"eq","args":[6,9,true]}                       -> {"ok":true}
//   {"dump":true}   -> {"connected":true,"apps":[{"key":…,"volume":50,"muted":false,"level":0.12,
//                       "output":""}],"sleepMinutesLeft":-1,"profiles":[…],"activeProfile":"",
//                       "notice":"","corrections":["My HD 600"],"settings":"org.example.A","windowVisible":true}
//
//   {"tabWalk":40}  -> {"stops":[{"name":"Volume of Radio","role":"Slider","type":"VolumeSlider_QMLTYPE_12"},…]}
//                     the window's focus after each of 40 presses of Tab
//
//   {"show":false}  -> {"ok":true}: hides the window (true shows it)
//
//   {"trace":true}  -> {"ok":true}: from then on, each line the panel sends the mixer is printed on
//                     its own as {"sent":"{\"link\":\"volume?app=…&value=55\"}","at":<ns>}, at
//                     the moment it was handed to the socket (CLOCK_MONOTONIC, the clock
//                     std::chrono::steady_clock reads on Linux, so another process can compare)
//
// On its own it prints {"firstFrame":<ms since the epoch>} once: when the first frame that shows
// the mixer's applications was drawn (the launch-to-live-window time for benchmarks).
//
// "on" names the object: "model" (PanelModel, the default), "settings" (the open application's
// sound settings), "eq" (their equaliser) or "systemEq". The calls are the invokable methods the
// window's controls call, so a test acts as a person would, minus the pointer. A call that does
// not exist or takes other arguments answers {"ok":false,"error":…}.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QWindow>

#include "panel/connection.h"
#include "panel/panel_model.h"

namespace quorel {

class TestDriver final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* variable = "QUOREL_PANEL_TEST_DRIVER";
  // Whether the environment turns the hook on.
  [[nodiscard]] static bool wanted();

  TestDriver(PanelModel& model, MixerConnection& connection, QWindow& window, QObject* parent = nullptr);

  // One request line, its answer line (without the line break). Public for the unit test.
  [[nodiscard]] QByteArray answer(const QByteArray& line);

 private:
  void readInput();
  [[nodiscard]] QByteArray dump() const;
  [[nodiscard]] QByteArray tabWalk(int presses);

  void frameDrawn();
  void lineSent(const std::string& line);
  void print(const QByteArray& line);

  PanelModel& model_;
  QWindow& window_;
  QSocketNotifier input_;
  QByteArray buffer_;
  bool firstFrameSaid_ = false;
  bool trace_ = false;
};

}  // namespace quorel
