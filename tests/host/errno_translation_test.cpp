// The camera's errno numbers against this machine's, by name: the table
// behind the host's TARGET_E* and the translation where a number crosses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "port/include/errno_translation.h"

extern "C" {
#include <linux/errno.h>
}

namespace {

// The numbers of 32-bit MIPS (arch/mips/include/uapi/asm/errno.h) where
// they differ from the generic ones, and what each is called here.
TEST(ErrnoTranslation, TheCamerasNumbersGoByNameToThisMachinesAndBack) {
  struct Case {
    int target;
    int local;
    const char* name;
  };
  for (const Case& c : {Case{77, EBADMSG, "EBADMSG"}, Case{45, EDEADLK, "EDEADLK"},
                        Case{122, EOPNOTSUPP, "EOPNOTSUPP"}, Case{143, ESHUTDOWN, "ESHUTDOWN"},
                        Case{145, ETIMEDOUT, "ETIMEDOUT"}, Case{140, EREMOTEIO, "EREMOTEIO"},
                        Case{71, EPROTO, "EPROTO"}, Case{134, ENOTCONN, "ENOTCONN"}, Case{5, EIO, "EIO"},
                        Case{1133, EDQUOT, "EDQUOT"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orv_errno::to_local(c.target), c.local);
    EXPECT_EQ(orv_errno::to_target(c.local), c.target);
    ASSERT_NE(orv_errno::by_target(c.target), nullptr);
    EXPECT_STREQ(orv_errno::by_target(c.target)->name, c.name);
    EXPECT_EQ(orv_errno::result_to_local(-c.target), -c.local);
    EXPECT_EQ(orv_errno::result_to_target(-c.local), -c.target);
  }
  EXPECT_EQ(TARGET_EBADMSG, 77);
  EXPECT_EQ(TARGET_ETIMEDOUT, 145);
}

TEST(ErrnoTranslation, ResultsThatAreNoErrorsAndNumbersWithoutANameStay) {
  EXPECT_EQ(orv_errno::result_to_local(0), 0);
  EXPECT_EQ(orv_errno::result_to_local(12), 12);
  EXPECT_EQ(orv_errno::result_to_target(4096), 4096);
  // The kernel's own numbers never leave a kernel: no local name.
  EXPECT_EQ(orv_errno::to_local(TARGET_ERESTARTSYS), 512);
  EXPECT_EQ(orv_errno::to_local(TARGET_ENOIOCTLCMD), 515);
  EXPECT_EQ(orv_errno::to_local(4000), 4000);
  EXPECT_EQ(orv_errno::to_target(4000), 4000);
  // MIPS's EDEADLOCK is a number of its own; here it is EDEADLK's other
  // name, which goes back as EDEADLK.
  EXPECT_EQ(orv_errno::to_local(TARGET_EDEADLOCK), EDEADLOCK);
  EXPECT_EQ(orv_errno::to_target(EDEADLOCK), EDEADLOCK == EDEADLK ? TARGET_EDEADLK : TARGET_EDEADLOCK);
}

}  // namespace
