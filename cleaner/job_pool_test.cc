#include "cleaner/job_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A list of `count` entries; entry i's work takes `delay(i)`.
class Steps : public InOrderSteps {
 public:
  struct Job : JobWork {
    Job(Steps* owner, int at) : steps(owner), index(at) {}
    void Work(const std::atomic<bool>& stopping) override { steps->DoWork(*this, stopping); }
    Steps* steps;
    int index;
    bool worked = false;
    bool saw_stop = false;
  };

  Steps(int count, int jobs) : count_(count), jobs_(jobs) {}

  std::unique_ptr<JobWork> Next() override {
    if (next_ == count_) return nullptr;
    read.push_back(next_);
    return std::make_unique<Job>(this, next_++);
  }
  bool Finish(JobWork& w) override {
    Job& job = static_cast<Job&>(w);
    EXPECT_TRUE(job.worked) << job.index;
    {
      // The workers read `finished` (under the lock) while entries end.
      std::lock_guard<std::mutex> lock(mutex_);
      finished.push_back(job.index);
      oldest_ = job.index + 1;
    }
    return job.index != stop_at;
  }
  void Abandon(JobWork& w) override {
    Job& job = static_cast<Job&>(w);
    abandoned.push_back(job.index);
    // The held entry's work sees the stop, or never begins.
    if (job.index == hold && (job.saw_stop || !job.worked)) ++stopped_early;
  }

  void DoWork(Job& job, const std::atomic<bool>& stopping) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      farthest = std::max(farthest, job.index - oldest_);
      ++running_;
      most_at_once = std::max(most_at_once, running_);
    }
    // The first entries wait until as many run at once as may (or a
    // while): later ones then end first.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (job.index < jobs_ && std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (most_at_once >= std::min(jobs_, count_)) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    if (job.index == 0) std::this_thread::sleep_for(20ms);
    // An entry that waits for the stop: it ends only when told.
    while (job.index == hold && !stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    job.saw_stop = stopping;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      if (job.index != 0) ended_before_first += finished.empty() ? 1 : 0;
    }
    job.worked = true;
  }

  std::vector<int> read, finished, abandoned;
  int stop_at = -1, hold = -1;
  int farthest = 0, most_at_once = 0, stopped_early = 0, ended_before_first = 0;

 private:
  int count_, jobs_, next_ = 0, oldest_ = 0, running_ = 0;
  std::mutex mutex_;
};

std::vector<int> Upto(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(InOrderRunTest, FinishesInListOrderWhileLaterEntriesEndFirst) {
  const int kCases[][2] = {{1, 1}, {4, 1}, {20, 4}, {3, 8}, {50, 7}};
  for (const auto& [count, jobs] : kCases) {
    const std::string name = std::to_string(count) + " entries, " + std::to_string(jobs) + " jobs";
    Steps steps(count, jobs);
    InOrderRun run(jobs, steps);
    EXPECT_TRUE(run.Run()) << name;
    EXPECT_EQ(steps.finished, Upto(count)) << name;
    EXPECT_EQ(steps.read, Upto(count)) << name;
    EXPECT_TRUE(steps.abandoned.empty()) << name;
    // Never more than `jobs` entries past the oldest unfinished one, and
    // `jobs` really at once.
    EXPECT_LE(steps.farthest, jobs) << name;
    EXPECT_EQ(steps.most_at_once, std::min(jobs, count)) << name;
    if (jobs > 1 && count > 1) {
      EXPECT_GT(steps.ended_before_first, 0) << name;
    }
  }
}

TEST(InOrderRunTest, AStopAbandonsTheEntriesInFlightAndReadsNoFurther) {
  Steps steps(30, 4);
  steps.stop_at = 5;
  steps.hold = 7;  // in flight when 5 stops the run; it ends on the stop
  InOrderRun run(4, steps);
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(steps.finished, Upto(6));
  EXPECT_EQ(steps.abandoned, (std::vector<int>{6, 7, 8, 9}));
  EXPECT_EQ(steps.read, Upto(10));
  EXPECT_EQ(steps.stopped_early, 1);
  EXPECT_TRUE(run.in_flight().empty());
}

}  // namespace
