// Entries of a list worked on by several threads at once and finished one
// by one in list order, as if they had been done one at a time.
#ifndef TROVEX_CLEANER_JOB_POOL_H_
#define TROVEX_CLEANER_JOB_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One entry's work. Work() runs on a worker thread and must not throw; it
// should give up early once `stopping` is set.
class JobWork {
 public:
  virtual ~JobWork() = default;
  virtual void Work(const std::atomic<bool>& stopping) = 0;

 private:
  friend class JobPool;
  bool done_ = false;  // under the pool's lock
};

// Worker threads. On each, fatal signals are left to the main thread and a
// stop (a run-time error, a halt) is thrown, so that only the main thread
// ever ends the program.
class JobPool {
 public:
  explicit JobPool(int workers);
  ~JobPool();  // waits for started work, then ends the threads
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Hands `job` to the next free worker (it waits for one in a queue); the
  // pool does not own it.
  void Start(JobWork* job);
  // Waits until `job`'s work has ended. The main thread's waits call
  // SafePoint at least every 50 ms.
  void Wait(JobWork* job);
  // Waits until all work handed out has ended.
  void WaitAll();
  std::atomic<bool>& stopping() { return stopping_; }

 private:
  // The longest the main thread waits before it looks at the signals again.
  static constexpr std::chrono::milliseconds kSafePointStep{50};

  void Serve();
  template <typename Ended>
  void WaitTakingSignals(std::unique_lock<std::mutex>& lock, Ended ended);

  std::mutex mutex_;
  std::condition_variable queued_, ended_;
  std::deque<JobWork*> queue_;
  std::size_t busy_ = 0;
  bool closing_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// What a run in list order is made of; all called on the main thread.
class InOrderSteps {
 public:
  virtual ~InOrderSteps() = default;
  // The next entry's job, or null at the end of the list.
  virtual std::unique_ptr<JobWork> Next() = 0;
  // Finishes the oldest entry, whose work has ended. False stops the run.
  virtual bool Finish(JobWork& job) = 0;
  // Undoes what an entry in flight made when the run stops, after its
  // work has ended.
  virtual void Abandon(JobWork& job) = 0;
};

// `jobs` entries worked on at once. The newest is never more than `jobs`
// entries past the oldest unfinished one: one more than are worked on is
// handed out, so that a worker whose entry ended goes on while the oldest
// is being finished or still worked on. What is held grows with `jobs`,
// never with the length of the list.
class InOrderRun {
 public:
  InOrderRun(int jobs, InOrderSteps& steps);
  ~InOrderRun();  // stops and abandons what is still in flight
  // True when the list ended, false when a Finish stopped the run; the
  // entries in flight are then abandoned.
  bool Run();
  // Stops the work in flight, waits for it to end and abandons it; safe to
  // call again and from a halt hook on the main thread.
  void StopInFlight();
  // How many entries are in flight at most.
  static std::size_t InFlightMost(int jobs) {
    return (jobs > 0 ? static_cast<std::size_t>(jobs) : 1) + 1;
  }
  // The jobs in flight, oldest first.
  const std::deque<std::unique_ptr<JobWork>>& in_flight() const { return window_; }

 private:
  std::size_t in_flight_most_;
  InOrderSteps& steps_;
  JobPool pool_;
  std::deque<std::unique_ptr<JobWork>> window_;
  bool ended_ = false;
};

#endif  // TROVEX_CLEANER_JOB_POOL_H_
