// The host's checks of execution contexts and module mutexes, as a kernel
// with lockdep and might_sleep debugging would make them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/fixtures/host_fixture.h"
#include "host/locking/context.h"

extern "C" {
#include <linux/delay.h>
#include <linux/mutex.h>
}

namespace orvtest {
namespace {

class Locking : public HostTest {};

TEST_F(Locking, SleepingInAtomicContextIsReported) {
  {
    host::AtomicContext atomic;
    msleep(1);
  }
  expect_report("sleeping function called from invalid context: msleep");
  msleep(1);  // process context: fine
  expect_reports({});
}

TEST_F(Locking, MutexMisuseIsReported) {
  struct mutex a, b;
  mutex_init(&a);
  mutex_init(&b);

  mutex_unlock(&a);
  expect_report("mutex &a released by main, which does not hold it");

  mutex_lock(&a);
  mutex_lock(&b);
  expect_report("lock checker: main takes &b while holding &a");
  mutex_unlock(&b);
  mutex_unlock(&a);

  // One at a time is the rule, and passes.
  mutex_lock(&a);
  mutex_unlock(&a);
  mutex_lock(&b);
  mutex_unlock(&b);
  expect_reports({});
}

TEST_F(Locking, MutexHeldByAnotherTaskCannotBeReleased) {
  struct mutex m;
  mutex_init(&m);
  std::atomic<bool> held = false, release = false;
  HelperTask owner("owner", [&] {
    mutex_lock(&m);
    held = true;
    while (!release) msleep(1);
    mutex_unlock(&m);
  });
  while (!held) std::this_thread::yield();
  mutex_unlock(&m);
  expect_report("released by main, which does not hold it");
  release = true;
  owner.join();
  expect_reports({});
}

}  // namespace
}  // namespace orvtest
