// The progress line of a long run on standard error, drawn only when asked (the caller checks
// that standard error is a terminal): a bar with the share done, the time taken and left, and the
// samples clipped so far; without a known length, the time taken and how much audio is done.
// Redrawn at most every Progress::interval, erased by done().
//
//   Progress progress(48000 * 60, 48000, true);  // one minute of audio at 48 kHz
//   progress.update(48000 * 15, 3);
//       // "[#######                       ] 25%  0:02 elapsed, 0:06 left, 3 clipped" (after 2 s)
//   progress.done();                              // the line is cleared
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorel::cli {

class Progress {
 public:
  // The shortest time between two drawings.
  static constexpr std::chrono::milliseconds interval{100};
  // The width of the bar, in characters.
  static constexpr int barWidth = 30;

  // `total` frames at `rate` Hz (0 or less: length unknown); draws nothing unless `show`.
  Progress(std::int64_t total, int rate, bool show) : total_(total), rate_(rate), show_(show) {}

  // Frames done so far, and samples clipped so far.
  void update(std::int64_t done, std::size_t clipped);
  // Clears the line, if one was drawn.
  void done();

  // A time as m:ss, or h:mm:ss from an hour on, rounded to the second.
  static std::string clock(double seconds);

 private:
  std::int64_t total_;
  int rate_;
  bool show_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

}  // namespace quorel::cli
