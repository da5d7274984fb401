// Threaded interrupts: what a request may ask, the primary handler in
// atomic context on the raising task, the thread function in its own task,
// coalesced wakes, free_irq waiting for a run still due, and what a module
// leaves requested.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "host/time/jiffies.h"
#include "host/irq/irq_controller.h"
#include "host/locking/context.h"

extern "C" {
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/mutex.h>
}

namespace orvtest {
namespace {

using Lines = std::vector<std::string>;

constexpr unsigned kLine = 5;

// What the handlers saw, as "primary TASK atomic" / "thread TASK process":
// the primary's on the raising task, the thread's read only once the test
// has waited for the thread through the clock.
Lines seen;
Lines seen_by_thread;
irqreturn_t primary_result = IRQ_WAKE_THREAD;
unsigned thread_sleep_ms = 0;
int thread_done = 0;
// Runs inside the primary handler, in its atomic context, after the call has been recorded.
std::function<void()> in_primary;

// Describes the caller's own task and context at the moment of the call, so it has to be called
// from within the handler being observed.
std::string where() {
  return host::current_task()->name + (host::in_atomic() ? " atomic" : " process");
}

// Expects &seen as dev_id. Tests that request it with another dev_id, or with none, must not raise
// the line.
irqreturn_t primary(int irq, void* dev_id) {
  EXPECT_EQ(irq, static_cast<int>(kLine));
  EXPECT_EQ(dev_id, &seen);
  seen.push_back("primary " + where());
  if (in_primary) in_primary();
  return primary_result;
}

// Records its start before the sleep and counts itself done after it, so a run that is still
// asleep shows in seen_by_thread but not yet in thread_done.
irqreturn_t thread_fn(int, void*) {
  seen_by_thread.push_back("thread " + where());
  if (thread_sleep_ms) msleep(thread_sleep_ms);
  ++thread_done;
  return IRQ_HANDLED;
}

class IrqTest : public HostTest {
 protected:
  IrqTest() {
    seen.clear();
    seen_by_thread.clear();
    primary_result = IRQ_WAKE_THREAD;
    thread_sleep_ms = 0;
    thread_done = 0;
    in_primary = nullptr;
  }
  host::IrqController& irqs = host::irq_controller();
};

// One request and its outcome. With with_dev_id the request passes &seen, otherwise a null dev_id;
// log holds the exact kernel lines expected, and an empty one means silence.
struct RequestCase {
  const char* name;
  unsigned irq;
  irq_handler_t handler;
  irq_handler_t thread;
  unsigned long flags;
  bool with_dev_id;
  int expected;
  Lines log;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// A shared request needs a dev_id, because that is what tells the sharers apart in free_irq.
// Without a primary handler the request needs IRQF_ONESHOT, since nothing would quiet the device
// before the thread runs. kLines is the first number past the valid lines.
const RequestCase kRequests[] = {
    {"primary_and_thread", kLine, primary, thread_fn, IRQF_TRIGGER_FALLING, true, 0, {}},
    {"primary_only", kLine, primary, nullptr, 0, false, 0, {}},
    {"thread_only_oneshot", kLine, nullptr, thread_fn, IRQF_ONESHOT, true, 0, {}},
    {"thread_only_without_oneshot",
     kLine,
     nullptr,
     thread_fn,
     IRQF_TRIGGER_FALLING,
     true,
     -TARGET_EINVAL,
     {"<3>genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq 5"}},
    {"no_handler_at_all", kLine, nullptr, nullptr, 0, true, -TARGET_EINVAL, {}},
    {"shared_without_dev_id", kLine, primary, thread_fn, IRQF_SHARED, false, -TARGET_EINVAL, {}},
    {"line_zero", 0, primary, thread_fn, 0, true, -TARGET_EINVAL, {}},
    {"beyond_the_last_line", host::IrqController::kLines, primary, thread_fn, 0, true, -TARGET_EINVAL, {}},
};

class IrqRequestTest : public IrqTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(IrqRequestTest, CheckedAsGenirqChecks) {
  const RequestCase& c = GetParam();
  void* dev_id = c.with_dev_id ? &seen : nullptr;
  EXPECT_EQ(request_threaded_irq(c.irq, c.handler, c.thread, c.flags, "pan_mcu", dev_id), c.expected);
  EXPECT_EQ(new_log(), c.log);
  EXPECT_EQ(irqs.requested(c.irq), c.expected == 0);
  // A thread exists only if the request was accepted and has a thread function; its name joins the
  // irq number and the requested name.
  EXPECT_EQ(irqs.threads(c.irq), c.expected == 0 && c.thread ? Lines{"irq/5-pan_mcu"} : Lines{});
  if (c.expected == 0) free_irq(c.irq, dev_id);
  EXPECT_FALSE(irqs.requested(c.irq));
}

INSTANTIATE_TEST_SUITE_P(Irq, IrqRequestTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IrqTest, LineIsSharedOnlyByAlikeSharedRequests) {
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(request_threaded_irq(kLine, primary, nullptr, IRQF_TRIGGER_FALLING, "first", &a), 0);
  EXPECT_EQ(request_threaded_irq(kLine, primary, nullptr, IRQF_TRIGGER_FALLING, "second", &b), -TARGET_EBUSY);
  // 00000002 is IRQF_TRIGGER_FALLING on both sides. The flags are equal, but neither request has
  // IRQF_SHARED, so the line is not shared.
  EXPECT_EQ(new_log(), Lines{"<3>genirq: Flags mismatch irq 5. 00000002 (second) vs. 00000002 (first)"});
  free_irq(kLine, &a);

  const unsigned long shared = IRQF_SHARED | IRQF_TRIGGER_FALLING;
  ASSERT_EQ(request_threaded_irq(kLine, primary, nullptr, shared, "first", &a), 0);
  EXPECT_EQ(request_threaded_irq(kLine, primary, nullptr, shared, "second", &b), 0);
  EXPECT_EQ(request_threaded_irq(kLine, primary, nullptr, IRQF_SHARED | IRQF_TRIGGER_RISING, "third", &c), -TARGET_EBUSY);
  // The refused rising-edge request has not changed the line's trigger type.
  EXPECT_EQ(irqs.trigger(kLine), static_cast<unsigned long>(IRQF_TRIGGER_FALLING));
  new_log();
  // Without trigger bits a request takes the line's trigger type first, as
  // 4.9's __setup_irq does, and shares the line.
  EXPECT_EQ(request_threaded_irq(kLine, primary, nullptr, IRQF_SHARED, "fourth", &c), 0);
  EXPECT_EQ(new_log(), Lines{});
  free_irq(kLine, &c);
  free_irq(kLine, &a);
  EXPECT_TRUE(irqs.requested(kLine));  // "second" stays
  free_irq(kLine, &b);
  EXPECT_FALSE(irqs.requested(kLine));
  new_log();
}

TEST_F(IrqTest, PrimaryRunsAtomicOnTheRaisingTaskTheThreadFunctionInItsOwn) {
  ASSERT_EQ(request_threaded_irq(kLine, primary, thread_fn, IRQF_TRIGGER_FALLING, "pan_mcu", &seen), 0);
  thread_sleep_ms = 2;  // the thread function may sleep
  // Taken before the raise, from the same moment at which the thread starts to sleep. The wakeup
  // is computed and not assumed to be 2 ms later, because msleep counts in jiffies.
  const auto woken = host::msleep_wakeup(host.now(), thread_sleep_ms);
  irqs.raise(kLine);
  // The clock has not moved since the raise: the primary handler has already run by the time raise
  // returns.
  EXPECT_EQ(seen, Lines{"primary main atomic"});
  host.advance_to(woken);
  EXPECT_EQ(seen, Lines{"primary main atomic"});
  EXPECT_EQ(seen_by_thread, Lines{"thread irq/5-pan_mcu process"});
  EXPECT_EQ(thread_done, 1);
  EXPECT_EQ(irqs.handled(kLine), 1u);
  EXPECT_EQ(irqs.thread_runs(kLine), 1u);
  EXPECT_FALSE(host::in_atomic());
  free_irq(kLine, &seen);
}

TEST_F(IrqTest, WakesWhileARunIsDueOrRunningCoalesceIntoOneMoreRun) {
  ASSERT_EQ(request_threaded_irq(kLine, primary, thread_fn, IRQF_TRIGGER_FALLING, "pan_mcu", &seen), 0);
  thread_sleep_ms = 5;
  // The second run starts when the first one's sleep ends.
  const auto first_woken = host::msleep_wakeup(host.now(), thread_sleep_ms);
  const auto second_woken = host::msleep_wakeup(first_woken, thread_sleep_ms);
  irqs.raise(kLine);
  host.advance(1ms);  // the thread function sleeps in its first run
  irqs.raise(kLine);
  irqs.raise(kLine);
  host.advance_to(second_woken);
  // Three raises run the primary three times. The first starts a thread run; the other two arrive
  // while it sleeps and together leave a single further run due, hence two runs.
  EXPECT_EQ(irqs.handled(kLine), 3u);
  EXPECT_EQ(thread_done, 2);
  free_irq(kLine, &seen);
}

TEST_F(IrqTest, FreeWaitsForTheThreadRunStillGoingAndEndsTheThread) {
  ASSERT_EQ(request_threaded_irq(kLine, primary, thread_fn, IRQF_TRIGGER_FALLING, "pan_mcu", &seen), 0);
  thread_sleep_ms = 5;
  const host::Time start = host.now();
  irqs.raise(kLine);
  host.advance(1ms);
  ASSERT_EQ(thread_done, 0);
  // The run is still asleep here, so free_irq has to let the clock move on until it ends. That is
  // why at least the full 5 ms have passed afterwards.
  free_irq(kLine, &seen);
  EXPECT_EQ(thread_done, 1);
  EXPECT_GE(host.now() - start, host::Time(5ms));
  EXPECT_EQ(irqs.threads(kLine), Lines{});
  irqs.raise(kLine);  // nobody listens any more
  EXPECT_EQ(irqs.unhandled(kLine), 1u);
  EXPECT_EQ(seen.size(), 1u);
}

// A raise while the primary handlers run (from another CPU; here from the
// handler itself) is latched and runs them once more.
TEST_F(IrqTest, RaiseDuringThePrimaryHandlerRunsItOnceMore) {
  ASSERT_EQ(request_threaded_irq(kLine, primary, nullptr, 0, "pan_mcu", &seen), 0);
  // There is no thread function, so the default IRQ_WAKE_THREAD would be reported as misuse.
  primary_result = IRQ_HANDLED;
  in_primary = [this] {
    in_primary = nullptr;
    irqs.raise(kLine);
  };
  irqs.raise(kLine);
  EXPECT_EQ(seen, (Lines{"primary main atomic", "primary main atomic"}));
  EXPECT_EQ(irqs.handled(kLine), 2u);
  free_irq(kLine, &seen);
}

TEST_F(IrqTest, UnclaimedInterruptsCountAsUnhandled) {
  irqs.raise(kLine);
  ASSERT_EQ(request_threaded_irq(kLine, primary, nullptr, 0, "pan_mcu", &seen), 0);
  primary_result = IRQ_NONE;
  irqs.raise(kLine);
  // One raise came with no handler requested, the other with a handler that returned IRQ_NONE;
  // requesting the line does not reset the count.
  EXPECT_EQ(irqs.unhandled(kLine), 2u);
  EXPECT_EQ(irqs.handled(kLine), 0u);
  free_irq(kLine, &seen);
}

TEST_F(IrqTest, MisuseIsLoggedAndReported) {
  ASSERT_EQ(request_threaded_irq(kLine, primary, nullptr, 0, "pan_mcu", &seen), 0);
  irqs.raise(kLine);  // IRQ_WAKE_THREAD without a thread function
  // The second raise repeats the misuse but adds no second log line.
  irqs.raise(kLine);
  EXPECT_EQ(new_log(), Lines{"<4>IRQ 5 device pan_mcu returned IRQ_WAKE_THREAD but no thread function available."});
  expect_report("returned IRQ_WAKE_THREAD without a thread function");

  // Its address was never used in a request, so free_irq finds no match and the real request stays
  // until it is freed with &seen.
  int other = 0;
  free_irq(kLine, &other);
  EXPECT_EQ(new_log(), Lines{"<4>Trying to free already-free IRQ 5"});
  expect_report("free_irq of irq 5");
  free_irq(kLine, &seen);
  expect_no_reports();
}

struct mutex held_lock;

// Returns without unlocking on purpose; the report names the mutex by the string given to
// __mutex_init.
irqreturn_t thread_keeps_lock(int, void*) {
  mutex_lock(&held_lock);
  return IRQ_HANDLED;
}

TEST_F(IrqTest, ThreadFunctionReturningWithAMutexHeldIsReported) {
  __mutex_init(&held_lock, "held_lock");
  ASSERT_EQ(request_threaded_irq(kLine, nullptr, thread_keeps_lock, IRQF_ONESHOT, "pan_mcu", &seen), 0);
  irqs.raise(kLine);
  host.advance(1ms);
  expect_report("thread function of irq/5-pan_mcu returned holding held_lock");
  free_irq(kLine, &seen);
}

TEST_F(IrqTest, UnloadReportsAndFreesTheInterruptsAModuleLeft) {
  ASSERT_EQ(request_threaded_irq(kLine, primary, thread_fn, IRQF_TRIGGER_FALLING, "pan_mcu", &seen), 0);
  // The clock is not advanced after this, so the thread's run is still due when the module is
  // unloaded.
  irqs.raise(kLine);
  EXPECT_EQ(unload_fake_module(), Lines{"module fake left irq 5 (pan_mcu) requested"});
  EXPECT_EQ(thread_done, 1);  // the run that was due came first
  EXPECT_FALSE(irqs.requested(kLine));
  EXPECT_EQ(irqs.threads(kLine), Lines{});
}

}  // namespace
}  // namespace orvtest
