/* Poll events and the poll table. The values are the generic ones, which
 * MIPS shares except for POLLWRNORM and POLLWRBAND (not declared here); they
 * are spelled as the C library spells them, so that both may be seen. */
#ifndef _ORV_LINUX_POLL_H
#define _ORV_LINUX_POLL_H

#ifndef POLLIN
#define POLLIN		0x001
#define POLLPRI		0x002
#define POLLOUT		0x004
#define POLLERR		0x008
#define POLLHUP		0x010
#define POLLNVAL	0x020
#define POLLRDNORM	0x040
#define POLLRDBAND	0x080
#endif

/* What a poll handler registers its wait queues with. */
struct poll_table_struct;
typedef struct poll_table_struct poll_table;

#endif
