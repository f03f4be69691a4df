#include "net/ConnectionThreads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace ConnectionThreads {

namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable handedOver;
  // Connections handed to waiting threads and not yet taken; never more than `waiting`.
  std::deque<std::function<void()>> handed;
  int waiting = 0;
  // Raised by EndWaiting: the threads that waited before it end.
  std::uint64_t generation = 0;
};

// Never destroyed: a waiting thread may still use it while the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void ThreadMain(std::function<void()> serve) {
  Pool& pool = ThePool();
  for (;;) {
    serve();
    serve = nullptr;
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (pool.waiting >= kMaxIdleThreads) return;
    ++pool.waiting;
    const std::uint64_t generation = pool.generation;
    pool.handedOver.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs),
                             [&] { return !pool.handed.empty() || pool.generation != generation; });
    --pool.waiting;
    // A connection handed over is always served, also when the wait has just ended.
    if (pool.handed.empty()) return;
    serve = std::move(pool.handed.front());
    pool.handed.pop_front();
  }
}

}  // namespace

bool Run(std::function<void()> serve) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (static_cast<std::size_t>(pool.waiting) > pool.handed.size()) {
      pool.handed.push_back(std::move(serve));
      pool.handedOver.notify_one();
      return true;
    }
  }
  try {
    std::thread(ThreadMain, std::move(serve)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void EndWaiting() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  ++pool.generation;
  pool.handedOver.notify_all();
}

int Waiting() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.waiting;
}

}  // namespace ConnectionThreads
