// `SettledValue`: turns a control that is dragged into one request per settled value. While the
// control moves, a value is sent once it has stayed put for `settleTime`; on release the final
// value is sent at once, unless it is the value sent last.
//
//   std::vector<double> sent;
//   SettledValue v([&](double x) { sent.push_back(x); });
//   for (int i = 1; i <= 100; ++i) v.move(i);   // a drag over 100 pixels: nothing sent yet
//   v.release(100);                              // sent == {100}
//   v.release(100);                              // still {100}: nothing new
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QTimer>

namespace quorel {

class SettledValue final : public QObject {
  Q_OBJECT
 public:
  // How long a dragged value must stay put before it is sent: short enough to hear the change
  // while dragging, long enough that a drag sends a handful of requests, not one per pixel.
  static constexpr std::chrono::milliseconds settleTime{150};

  explicit SettledValue(std::function<void(double)> send, std::chrono::milliseconds settle = settleTime,
                        QObject* parent = nullptr);

  // The control moved to `value` (still held): sent when it stays there for the settle time.
  void move(double value);
  // The control was let go at `value` (or set by the keyboard): sent now unless already sent.
  void release(double value);
  // release(value) when `final`, else move(value): how a control reports each change.
  void change(double value, bool final) { final ? release(value) : move(value); }
  // The value waiting to be sent, if any; the control shows it rather than an older pushed one.
  [[nodiscard]] std::optional<double> pending() const { return pending_; }
  // Whether the control is between its first move and its release.
  [[nodiscard]] bool isMoving() const { return moving_; }

 private:
  void flush();

  std::function<void(double)> send_;
  QTimer timer_;
  std::optional<double> pending_;
  std::optional<double> lastSent_;
  bool moving_ = false;
};

}  // namespace quorel
