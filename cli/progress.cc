/*
 * Draws a single status line on standard error and overwrites it in place with carriage returns.
 * update() redraws once the interval has passed, and the width it stores lets the next drawing, or
 * done(), cover what is already there.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

namespace quorel::cli {

std::string Progress::clock(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

void Progress::update(std::int64_t done, std::size_t clipped) {
  if (!show_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < interval) return;
  last_ = now;
  drawn_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line;
  if (total_ > 0) {
    const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const int filled = static_cast<int>(share * barWidth);
    line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " +
           std::to_string(static_cast<int>(share * 100)) + "%  " + clock(elapsed) + " elapsed, ";
    // Assumes a steady pace: 2 s for a share of 0.25 leaves 2 * 0.75 / 0.25 = 6 s. Checking `done`
    // first prevents a division by zero.
    line += done > 0 && elapsed >= 0.5 ? clock(elapsed * (1 - share) / share) + " left" : "--:-- left";
  } else {
    line = clock(elapsed) + " elapsed, " + clock(static_cast<double>(done) / rate_) + " of audio";
  }
  line += ", " + std::to_string(clipped) + " clipped";
  // Pads with spaces to the previous width, so a shorter line leaves no stale characters.
  std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(width_, line.size())), line.c_str());
  width_ = line.size();
  std::fflush(stderr);
}

void Progress::done() {
  if (show_ && drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), ""), std::fflush(stderr);
}

}  // namespace quorel::cli
