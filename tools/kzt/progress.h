// Progress lines for conversions, shown only when stderr is a terminal and
// the tool is not quiet; otherwise every call does nothing.
#pragma once

#include <cstddef>
#include <string>

namespace kzt_tool {

class Progress {
 public:
  Progress(bool quiet, size_t total);

  // Opens the line of one conversion: "[2/5] in.wav -> out.kzt ... ".
  void Begin(size_t index, const std::string& input, const std::string& output);
  // Completes the open line.
  void Finish(const std::string& result);
  // The transcoding routine printed its own line, which closed ours.
  void ClosedByMessage() { line_open_ = false; }
  // Ends an open line so that a message starts on its own.
  void Break();

 private:
  bool enabled_;
  bool line_open_ = false;
  size_t total_;
};

}  // namespace kzt_tool
