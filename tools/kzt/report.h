// The tool's error lines: "kzt: FILE: REASON" on stderr.
#pragma once

#include <string>

namespace kzt_tool {

// Always returns false, so that a failing step can `return Report(...)`.
bool Report(const std::string& file, const std::string& reason);

}  // namespace kzt_tool
