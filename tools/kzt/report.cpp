#include "tools/kzt/report.h"

#include <cstdio>

namespace kzt_tool {

bool Report(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "kzt: %s: %s\n", file.c_str(), reason.c_str());
  return false;
}

}  // namespace kzt_tool
