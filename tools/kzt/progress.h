// SPDX-License-Identifier: MIT
// Progress lines for conversions, shown only when stderr is a terminal and
// the tool is not quiet; otherwise every call does nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kzt_tool {

class Progress {
 public:
  Progress(bool quiet, size_t total);

  // Opens the line of one conversion: "[2/5] in.wav -> out.kzt ... ".
  void Begin(size_t index, const std::string& input, const std::string& output);
  // Within the open line: how far the conversion has come, as percent done
  // (when the length is known) and speed as a multiple of real time. The
  // line is redrawn a few times a second at most.
  void Advance(uint64_t samples_done, std::optional<uint64_t> samples_total,
               uint32_t sampling_rate);
  // Completes the open line.
  void Finish(const std::string& result);
  // The transcoding routine printed its own line, which closed ours.
  void ClosedByMessage() { line_open_ = false; }
  // Ends an open line so that a message starts on its own.
  void Break();
  bool enabled() const { return enabled_; }

 private:
  void ClearStatus();

  bool enabled_;
  bool line_open_ = false;
  size_t total_;
  std::string head_;  // the open line's text up to its status
  size_t status_length_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point shown_;
};

}  // namespace kzt_tool
