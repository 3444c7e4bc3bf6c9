/*
 * Worker threads run jobs from a shared queue while the main thread finishes them in list order.
 * Run fills a window through Next and Start, waits for the oldest job, takes it out and hands it
 * to Finish, then refills. The window owns the jobs and the queue holds bare pointers, so a job's
 * work must have ended or been dropped before the job is destroyed.
 */
#include "cleaner/job_pool.h"

#include "host/halt.h"

JobPool::JobPool(int workers) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Serve(); });
}

JobPool::~JobPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void JobPool::Serve() {
  KeepFatalSignalsOffThisThread();
  ThrowOnHaltInThisThread(true);
  for (;;) {
    JobWork* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // Closing alone does not end a worker: jobs still queued are run first.
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
      ++busy_;
    }
    job->Work(stopping_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done_ = true;
      --busy_;
    }
    ended_.notify_all();
  }
}

void JobPool::Start(JobWork* job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->done_ = false;
    queue_.push_back(job);
  }
  queued_.notify_one();
}

// The main thread waits in short steps and takes what the signals brought
// between them, with the lock let go.
template <typename Ended>
void JobPool::WaitTakingSignals(std::unique_lock<std::mutex>& lock, Ended ended) {
  while (!ended_.wait_for(lock, kSafePointStep, ended)) {
    // A halt hook run by SafePoint may call StopInFlight, which locks this mutex again and would
    // deadlock if it were held.
    lock.unlock();
    SafePoint();
    lock.lock();
  }
}

void JobPool::Wait(JobWork* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitTakingSignals(lock, [job] { return job->done_; });
}

void JobPool::WaitAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Work not yet begun is dropped once stopping; it never started.
  if (stopping_) {
    for (JobWork* job : queue_) job->done_ = true;
    queue_.clear();
  }
  WaitTakingSignals(lock, [this] { return queue_.empty() && busy_ == 0; });
}

// With jobs 4 there are 4 threads and at most 5 jobs in the window; with 0, 1 thread and 2 jobs.
InOrderRun::InOrderRun(int jobs, InOrderSteps& steps)
    : in_flight_most_(InFlightMost(jobs)), steps_(steps), pool_(jobs > 0 ? jobs : 1) {}

InOrderRun::~InOrderRun() { StopInFlight(); }

bool InOrderRun::Run() {
  for (;;) {
    while (!ended_ && window_.size() < in_flight_most_) {
      std::unique_ptr<JobWork> job = steps_.Next();
      if (!job) {
        ended_ = true;
        break;
      }
      pool_.Start(job.get());
      window_.push_back(std::move(job));
    }
    if (window_.empty()) return true;
    pool_.Wait(window_.front().get());
    // Out of the window before it is finished: a stop while finishing it
    // abandons only the entries after it.
    std::unique_ptr<JobWork> oldest = std::move(window_.front());
    window_.pop_front();
    if (!steps_.Finish(*oldest)) {
      StopInFlight();
      return false;
    }
  }
}

void InOrderRun::StopInFlight() {
  // Set before WaitAll, which drops queued jobs only when it sees this flag.
  pool_.stopping() = true;
  pool_.WaitAll();
  while (!window_.empty()) {
    std::unique_ptr<JobWork> job = std::move(window_.front());
    // Out of the window before Abandon, so a nested call cannot abandon the same job twice.
    window_.pop_front();
    steps_.Abandon(*job);
  }
}
