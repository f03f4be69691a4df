// A client's association on a thread of its own, for a caller whose own thread must stay free (the
// manager's event loop) while it runs: what the verification and the worklist query share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class MCServiceCU;

// What the caller is told of a client's association once it has ended.
struct RequesterOutcome {
  bool succeeded = false;
  // Why it failed, or the warning it ended with, in DICOM's terms (MCServiceCU::FailureReason).
  std::string reason;
  bool warning = false;
};

// How a stop reaches the client of a running association from another thread: its thread attaches
// the client while it runs. A stop before the client is attached keeps it from starting.
class ClientStop {
 public:
  // False when a stop came first; the client must then not start.
  bool Attach(MCServiceCU& client);
  void Detach();
  // Ends the association at once (MCServiceCU::Abort). Any thread.
  void Stop();

 private:
  std::mutex lock_;
  MCServiceCU* client_ = nullptr;
  bool stopped_ = false;
};

// The part of a client's job that its thread shares with its caller. `result` and `outcome` are
// written before `done`, the thread's last write.
struct RequesterJob {
  std::uint8_t result = 0;
  RequesterOutcome outcome;
  std::atomic<std::uint8_t> done{0};
  ClientStop stop;
};

// Runs `converse` on `client` as the job's association, the stop able to reach it meanwhile, and
// writes the result and the outcome. The caller destroys the client (which writes its log) before
// it sets `done`.
void RunClient(RequesterJob& job, MCServiceCU& client, bool (*converse)(RequesterJob&, MCServiceCU&));

// One client association on a thread of its own, started by the derived class's constructor. The
// destructor stops an association still running and joins its thread, so that it never outlives
// its caller's data.
template <class Job>
class RequesterRun {
 public:
  RequesterRun() = default;
  ~RequesterRun() {
    if (!thread_.joinable()) return;
    if (!Finished()) Stop();
    thread_.join();
  }
  RequesterRun(const RequesterRun&) = delete;
  RequesterRun& operator=(const RequesterRun&) = delete;

  // True once the thread has written its result.
  bool Finished() const { return job_.done.load(std::memory_order_acquire) == 1; }
  // Ends the association at once: an A-ABORT once it has been asked for, else the connection
  // attempt given up. The run then ends as failed. Any thread.
  void Stop() { job_.stop.Stop(); }
  // Waits for the thread: true when the peer's answer was a success and the association released.
  bool Join() {
    // Joining waits for the thread's end, which comes after its write of `done`.
    if (thread_.joinable()) thread_.join();
    return Finished() && job_.result == 1;
  }
  // What the peer said; read after Join.
  const RequesterOutcome& Outcome() const { return job_.outcome; }

 protected:
  void Start(int (*routine)(Job*)) { thread_ = std::thread(routine, &job_); }

  Job job_;

 private:
  std::thread thread_;
};
