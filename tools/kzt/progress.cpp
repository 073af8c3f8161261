// SPDX-License-Identifier: MIT
#include "tools/kzt/progress.h"

#include <unistd.h>

#include <cstdio>

namespace kzt_tool {

namespace {

// Least time between two redraws, counted from Begin, so a conversion that ends sooner shows no
// status at all.
constexpr std::chrono::milliseconds kRedrawInterval{250};

}  // namespace

Progress::Progress(bool quiet, size_t total)
    : enabled_(!quiet && isatty(STDERR_FILENO) != 0), total_(total) {}

void Progress::Begin(size_t index, const std::string& input, const std::string& output) {
  if (!enabled_) return;
  head_ = "[" + std::to_string(index + 1) + "/" + std::to_string(total_) + "] " + input + " -> " +
          output + " ... ";
  std::fputs(head_.c_str(), stderr);
  line_open_ = true;
  status_length_ = 0;
  started_ = std::chrono::steady_clock::now();
  shown_ = started_;
}

void Progress::Advance(uint64_t samples_done, std::optional<uint64_t> samples_total,
                       uint32_t sampling_rate) {
  if (!enabled_ || !line_open_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - shown_ < kRedrawInterval) return;
  shown_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // Seconds of audio done, per channel: 480000 samples at 48000 Hz are 10 s, and reaching them in
  // 0.5 s shows 20x realtime.
  const double audio = sampling_rate == 0 ? 0.0 : static_cast<double>(samples_done) / sampling_rate;
  char status[64];
  // A total that is unknown or 0 gives no percentage, so the seconds of audio are shown instead.
  if (samples_total && *samples_total > 0) {
    std::snprintf(status, sizeof status, "%3.0f%%  %.0fx realtime",
                  100.0 * static_cast<double>(samples_done) / static_cast<double>(*samples_total),
                  elapsed > 0.0 ? audio / elapsed : 0.0);
  } else {
    std::snprintf(status, sizeof status, "%.0f s  %.0fx realtime", audio,
                  elapsed > 0.0 ? audio / elapsed : 0.0);
  }
  ClearStatus();
  std::fputs(status, stderr);
  // Measured from the buffer, since snprintf's own result would also count characters that were
  // cut off. ClearStatus has to run before this, as it erases by the old length.
  status_length_ = std::string(status).size();
  std::fflush(stderr);
}

void Progress::ClearStatus() {
  if (status_length_ == 0) return;
  // Back over the status, blank it, and back again: the cursor ends right after head_, and a
  // shorter status leaves no tail of a longer one.
  const std::string back(status_length_, '\b');
  const std::string blank(status_length_, ' ');
  std::fputs((back + blank + back).c_str(), stderr);
  status_length_ = 0;
}

void Progress::Finish(const std::string& result) {
  if (!enabled_) return;
  ClearStatus();
  std::fprintf(stderr, "%s\n", result.c_str());
  line_open_ = false;
}

void Progress::Break() {
  // Only Begin sets line_open_, and only when enabled_, so no separate test is needed here.
  if (!line_open_) return;
  ClearStatus();
  std::fputc('\n', stderr);
  line_open_ = false;
}

}  // namespace kzt_tool
