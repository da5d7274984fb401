// Planted bug: memory allocated at load and never freed at unload. Nothing
// points to it once the module is gone; kmemleak names it once it is 5 s
// old, which for a script's last load is after the script's end.
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/string.h>

namespace {

constexpr size_t kPlantedLeakSize = 96;

int planted_init(void)
{
	char *lost = static_cast<char *>(kmalloc(kPlantedLeakSize, GFP_KERNEL));

	if (!lost)
		return -ENOMEM;
	memset(lost, 0x5a, kPlantedLeakSize);
	return 0;
}

void planted_exit(void)
{
}

}  // namespace

module_init(planted_init);
module_exit(planted_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("planted bug: a kmalloc never freed");
