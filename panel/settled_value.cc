#include "panel/settled_value.h"

namespace quorel {

SettledValue::SettledValue(std::function<void(double)> send, std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent), send_(std::move(send)) {
  timer_.setSingleShot(true);
  timer_.setInterval(settle);
  connect(&timer_, &QTimer::timeout, this, &SettledValue::flush);
}

void SettledValue::move(double value) {
  if (!moving_) lastSent_.reset();  // a new drag may come back to the value sent before it
  moving_ = true;
  pending_ = value;
  timer_.start();  // restarts: the value must stay put for the whole interval
}

void SettledValue::release(double value) {
  timer_.stop();
  const bool wasMoving = moving_;
  moving_ = false;
  pending_ = value;
  if (!wasMoving) lastSent_.reset();  // a key press or click: always one request
  flush();
}

void SettledValue::flush() {
  if (!pending_) return;
  const double value = *pending_;
  pending_.reset();
  if (lastSent_ == value) return;
  lastSent_ = value;
  send_(value);
}

}  // namespace quorel
