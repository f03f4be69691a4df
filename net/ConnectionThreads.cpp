#include "net/ConnectionThreads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace ConnectionThreads {

namespace {

// One thread of the pool, from its start until someone has joined it.
struct Worker {
  std::thread thread;
  bool serving = true;
  // ThreadMain has returned: joining it waits only for the thread's own clean-up.
  bool ended = false;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable handedOver;
  std::condition_variable workerStopped;
  // Connections handed to waiting threads and not yet taken; never more than `waiting`.
  std::deque<std::function<void()>> handed;
  int waiting = 0;
  // Raised by EndWaiting: the threads that waited before it end.
  std::uint64_t generation = 0;
  // While an EndWaiting runs, a thread whose connection ends ends too, instead of waiting.
  int ending = 0;
  // Every thread started and not yet joined. None is detached: a thread still running when the
  // process ends would meet libraries (OpenSSL's per-thread state among them) already torn down.
  std::list<Worker> workers;
};

// Never destroyed: a serving thread may still use it while the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void ThreadMain(Worker* self, std::function<void()> serve) {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex, std::defer_lock);
  for (;;) {
    serve();
    serve = nullptr;
    lock.lock();
    self->serving = false;
    pool.workerStopped.notify_all();
    if (pool.waiting >= kMaxIdleThreads || pool.ending > 0) break;
    ++pool.waiting;
    const std::uint64_t generation = pool.generation;
    pool.handedOver.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs),
                             [&] { return !pool.handed.empty() || pool.generation != generation; });
    --pool.waiting;
    // A connection handed over is always served, also when the wait has just ended.
    if (pool.handed.empty()) break;
    serve = std::move(pool.handed.front());
    pool.handed.pop_front();
    self->serving = true;
    lock.unlock();
  }
  self->ended = true;
  pool.workerStopped.notify_all();
}

// Takes the workers whose ThreadMain has returned out of the pool, to be joined without the lock.
std::list<Worker> TakeEnded(Pool& pool) {
  std::list<Worker> ended;
  for (auto at = pool.workers.begin(); at != pool.workers.end();) {
    const auto next = std::next(at);
    if (at->ended) ended.splice(ended.end(), pool.workers, at);
    at = next;
  }
  return ended;
}

void Join(std::list<Worker>& ended) {
  for (Worker& worker : ended) worker.thread.join();
}

}  // namespace

bool Run(std::function<void()> serve) {
  Pool& pool = ThePool();
  std::list<Worker> ended;
  bool started = true;
  bool handed = false;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    ended = TakeEnded(pool);
    if (static_cast<std::size_t>(pool.waiting) > pool.handed.size()) {
      pool.handed.push_back(std::move(serve));
      handed = true;
    } else {
      const auto worker = pool.workers.emplace(pool.workers.end());
      try {
        worker->thread = std::thread(ThreadMain, &*worker, std::move(serve));
      } catch (const std::system_error&) {
        pool.workers.erase(worker);
        started = false;
      }
    }
  }
  // Woken once the lock is free: woken under it, the thread would at once wait for it again.
  if (handed) pool.handedOver.notify_one();
  Join(ended);
  return started;
}

void EndWaiting(int servingMs) {
  Pool& pool = ThePool();
  std::list<Worker> ended;
  {
    std::unique_lock<std::mutex> lock(pool.mutex);
    ++pool.ending;
    ++pool.generation;
    pool.handedOver.notify_all();
    const auto allEnded = [&](bool servingToo) {
      for (const Worker& worker : pool.workers)
        if (!worker.ended && (servingToo || !worker.serving)) return false;
      return true;
    };
    if (!pool.workerStopped.wait_for(lock, std::chrono::milliseconds(servingMs),
                                     [&] { return allEnded(true); }))
      pool.workerStopped.wait(lock, [&] { return allEnded(false); });
    --pool.ending;
    ended = TakeEnded(pool);
  }
  Join(ended);
}

int Waiting() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.waiting;
}

}  // namespace ConnectionThreads
