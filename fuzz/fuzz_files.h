// SPDX-License-Identifier: MIT
// Temporary files for harnesses whose code under test takes paths: one
// input and one output per process, named by pid so that parallel fuzzing
// jobs do not meet, and removed after every input (libFuzzer may end the
// process without running exit handlers).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kzt_fuzz {

class FuzzFiles {
 public:
  FuzzFiles(const char* prefix, const char* input_suffix, const char* output_suffix)
      : input_(Path(prefix, "in", input_suffix)), output_(Path(prefix, "out", output_suffix)) {}

  const std::string& input() const { return input_; }
  const std::string& output() const { return output_; }

  // Writes the fuzzer's bytes as the input file; any failure aborts, since
  // the run would test nothing.
  void WriteInput(const uint8_t* data, size_t size) const {
    FILE* file = std::fopen(input_.c_str(), "wb");
    if (file == nullptr) std::abort();
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();
  }

  void Remove() const {
    std::remove(input_.c_str());
    std::remove(output_.c_str());
  }

 private:
  static std::string Path(const char* prefix, const char* role, const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + prefix + std::to_string(getpid()) +
           "_" + role + suffix;
  }

  std::string input_;
  std::string output_;
};

}  // namespace kzt_fuzz
