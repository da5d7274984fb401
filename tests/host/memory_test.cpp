// The module's heap on the host: kmalloc and kfree, the check of what is
// freed, and allocations made to fail.
#include <gtest/gtest.h>

#include "tests/fixtures/host_fixture.h"
#include "host/mm/memory.h"

extern "C" {
#include <linux/slab.h>
}

namespace orvtest {
namespace {

class Memory : public HostTest {
 protected:
  host::Memory& memory() { return host.service<host::Memory>(); }
};

TEST_F(Memory, DoubleFreeIsReported) {
  void* p = kmalloc(4, GFP_KERNEL);
  kfree(p);
  kfree(p);
  expect_report("kfree of a pointer");
}

TEST_F(Memory, AllocationsCanBeMadeToFail) {
  memory().fail_next_alloc(2);
  EXPECT_EQ(kmalloc(8, GFP_KERNEL), nullptr);
  EXPECT_EQ(kzalloc(8, GFP_KERNEL), nullptr);
  void* p = kzalloc(8, GFP_KERNEL);
  ASSERT_NE(p, nullptr) << "only the next two fail";
  EXPECT_EQ(memory().live_objects(), 1u);
  EXPECT_EQ(memory().live_bytes(), 8u);
  kfree(p);
  EXPECT_EQ(memory().live_objects(), 0u);
}

}  // namespace
}  // namespace orvtest
