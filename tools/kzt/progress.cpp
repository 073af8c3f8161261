#include "tools/kzt/progress.h"

#include <unistd.h>

#include <cstdio>

namespace kzt_tool {

Progress::Progress(bool quiet, size_t total)
    : enabled_(!quiet && isatty(STDERR_FILENO) != 0), total_(total) {}

void Progress::Begin(size_t index, const std::string& input, const std::string& output) {
  if (!enabled_) return;
  std::fprintf(stderr, "[%zu/%zu] %s -> %s ... ", index + 1, total_, input.c_str(),
               output.c_str());
  line_open_ = true;
}

void Progress::Finish(const std::string& result) {
  if (!enabled_) return;
  std::fprintf(stderr, "%s\n", result.c_str());
  line_open_ = false;
}

void Progress::Break() {
  if (!line_open_) return;
  std::fputc('\n', stderr);
  line_open_ = false;
}

}  // namespace kzt_tool
