// Long work on the worklist database (at an open of a file written before: the indexes it lacks and
// the upgrade of its rows; the clean-up of old rows) goes in steps, each a transaction of its own
// that stays done whatever comes after it, so that the next run goes on where the last one ended.
// Between two steps the work asks whether to stop and says how far it has got: a service ends it at
// its stop and tells its service manager why its start takes long. Without a LongWork (null) the
// work runs to its end and says nothing on the way.
#pragma once

#include <cstdint>
#include <string>

// Where a piece of long work stands: `done` of `total` `unit`s of `what` (for a person: "making the
// indexes that the worklist database /srv/wl.db lacks").
struct WorkProgress {
  std::string what;
  std::int64_t done = 0;
  std::int64_t total = 0;
  const char* unit = "rows";
};

class LongWork {
 public:
  virtual ~LongWork() = default;
  // Whether the work is to end at the step it has reached.
  virtual bool StopRequested() = 0;
  // Told when the work begins (done 0) and after each step, and now and then within a step that
  // takes long (`withinStep`), so that whoever waits for it knows that it goes on.
  virtual void Progress(const WorkProgress& progress, bool withinStep) = 0;
  // Told when the work has ended, whether at its end or at a stop.
  virtual void Ended() = 0;
  // Told when the work waits for a lock another program holds longer than a moment (`what` says
  // on what), and with an empty `what` when it no longer waits.
  virtual void WaitsForLock(const std::string& what) { (void)what; }
};

inline bool StopRequested(LongWork* work) { return work != nullptr && work->StopRequested(); }
inline void TellProgress(LongWork* work, const WorkProgress& progress, bool withinStep = false) {
  if (work != nullptr) work->Progress(progress, withinStep);
}
inline void TellEnded(LongWork* work) {
  if (work != nullptr) work->Ended();
}
