// The gate between the calls that use the codec run-time and the two that
// change it. Processing, creating and destroying a context pass through it;
// InitOstrel (when it loads) and UninitOstrel close it, wait until no call is
// inside, change the run-time and open it again. So a call never runs on
// libraries that are being released or loaded, nor on a context whose graphs
// UninitOstrel is freeing, whichever threads the host uses.
//
// Passing costs one atomic increment and one decrement and takes no lock;
// only the changes, which are rare, take one between themselves.
#pragma once

namespace ostrel {

// Enters unless the gate is closed, and then returns false: the call must do
// nothing (the host's buffers untouched) and not leave.
bool TryEnterCall();
// Enters, waiting while the gate is closed.
void EnterCallWaiting();
void LeaveCall();

// The passage of one call, left when it goes.
class CallPass {
 public:
  enum Mode { kRefuseWhileClosed, kWaitWhileClosed };
  explicit CallPass(Mode mode) : inside_(true) {
    if (mode == kWaitWhileClosed) {
      EnterCallWaiting();
    } else {
      inside_ = TryEnterCall();
    }
  }
  ~CallPass() {
    if (inside_) LeaveCall();
  }
  CallPass(const CallPass&) = delete;
  CallPass& operator=(const CallPass&) = delete;
  bool inside() const { return inside_; }

 private:
  bool inside_;
};

// Held for the whole of InitOstrel or UninitOstrel, so that two never overlap.
class LoadingLock {
 public:
  LoadingLock();
  ~LoadingLock();
  LoadingLock(const LoadingLock&) = delete;
  LoadingLock& operator=(const LoadingLock&) = delete;
};

// While one exists no call is inside the gate: creating it closes the gate
// and waits for the calls inside to leave; destroying it opens the gate.
// Only under a LoadingLock.
class ClosedGate {
 public:
  ClosedGate();
  ~ClosedGate();
  ClosedGate(const ClosedGate&) = delete;
  ClosedGate& operator=(const ClosedGate&) = delete;
};

}  // namespace ostrel
