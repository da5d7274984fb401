// Planted bug: two mutexes taken in opposite orders on two paths, the load
// (first A, then B) and the unload (first B, then A). Run one after the
// other they never deadlock; lockdep sees the two orders and says
// "possible circular locking dependency detected". One mutex is static
// (DEFINE_MUTEX), the other set up by mutex_init: both kinds must carry a
// lock class of their own for lockdep to see an order between them.
#include <linux/module.h>
#include <linux/mutex.h>

namespace {

DEFINE_MUTEX(planted_lock_a);
struct mutex planted_lock_b;

int planted_init(void)
{
	mutex_init(&planted_lock_b);
	mutex_lock(&planted_lock_a);
	mutex_lock(&planted_lock_b);
	mutex_unlock(&planted_lock_b);
	mutex_unlock(&planted_lock_a);
	return 0;
}

void planted_exit(void)
{
	mutex_lock(&planted_lock_b);
	mutex_lock(&planted_lock_a);
	mutex_unlock(&planted_lock_a);
	mutex_unlock(&planted_lock_b);
}

}  // namespace

module_init(planted_init);
module_exit(planted_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("planted bug: two mutexes in opposite orders");
