// SPDX-License-Identifier: MIT
#include "codec/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace kzt {

// Spreads the indices over the threads through one atomic counter, so a slow task delays only the
// thread running it. Capping threads at tasks avoids idle helpers: 8 threads for 5 tasks start 4
// helpers.
void RunOnWorkers(uint32_t threads, uint32_t tasks,
                  const std::function<void(uint32_t worker, uint32_t index)>& task) {
  threads = std::min(threads, tasks);
  if (threads <= 1) {
    for (uint32_t index = 0; index < tasks; ++index) task(0, index);
    return;
  }
  std::atomic<uint32_t> next{0};
  const auto work = [&](uint32_t worker) {
    // fetch_add returns the value before the increment, so no two threads get the same index.
    for (uint32_t index = next.fetch_add(1); index < tasks; index = next.fetch_add(1)) {
      task(worker, index);
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
    for (uint32_t worker = 1; worker < threads; ++worker) helpers.emplace_back(work, worker);
  } catch (const std::exception&) {
    // The threads already started and this one share the rest.
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace kzt
