// How the manager shows that a long step blocks it: the wait cursor over the whole program from
// BeginWaitCursor to its EndWaitCursor (pairs may nest; the cursor goes when the outermost ends). The
// Qt desktop services show the desktop's wait cursor; tests record when it was shown. The back end
// reaches it through its start-up, so it stays free of Qt.
#pragma once

class WaitIndicator {
 public:
  virtual ~WaitIndicator() = default;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
};

// The wait cursor of `indicator` for as long as the guard lives, on every way out of a step; a null
// indicator shows nothing.
class ScopedWaitCursor {
 public:
  explicit ScopedWaitCursor(WaitIndicator* indicator) : indicator_(indicator) {
    if (indicator_) indicator_->BeginWaitCursor();
  }
  ~ScopedWaitCursor() {
    if (indicator_) indicator_->EndWaitCursor();
  }
  ScopedWaitCursor(const ScopedWaitCursor&) = delete;
  ScopedWaitCursor& operator=(const ScopedWaitCursor&) = delete;

 private:
  WaitIndicator* indicator_;
};
