// SPDX-License-Identifier: MIT
// Runs independent tasks on a few threads: the calling thread and up to
// threads - 1 helpers started for the call and joined before it returns, so
// no thread outlives the call and nothing is shared between calls. Tasks
// are taken in order from a shared counter; which thread runs which task
// must not change any result (each task writes only its own output).
#pragma once

#include <cstdint>
#include <functional>

namespace kzt {

// task(worker, index) for index 0..tasks-1, worker 0..threads-1 naming the
// thread (for per-thread scratch). Helpers that cannot be started leave
// their share to the others; with threads <= 1 or a single task everything
// runs on the calling thread.
void RunOnWorkers(uint32_t threads, uint32_t tasks,
                  const std::function<void(uint32_t worker, uint32_t index)>& task);

}  // namespace kzt
