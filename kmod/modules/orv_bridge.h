/* The bridge channel, as the bus bridges see it: one call hands a whole
 * transfer to the responder in user space and waits for its answer. */
#ifndef ORV_KMOD_BRIDGE_H
#define ORV_KMOD_BRIDGE_H

#include <linux/types.h>

#include "uapi/orv_bridge.h"

struct orv_bridge_call {
	u16 kind;		/* enum orv_bridge_kind */
	u16 bus;
	void *req;		/* request payload */
	u32 req_len;
	void *ans;		/* answer payload, exactly ans_len bytes */
	u32 ans_len;
	bool answered;		/* out: the responder's answer filled ans */
};

/*
 * Allocates zeroed request and answer payloads of these sizes for a call;
 * -EMSGSIZE when either is too large to carry, -ENOMEM. The call's buffers
 * are released by orv_bridge_call_free, also after a failure here.
 */
int orv_bridge_call_alloc(struct orv_bridge_call *call, size_t req_len, size_t ans_len);
void orv_bridge_call_free(struct orv_bridge_call *call);

/*
 * Sends the request and sleeps until its answer is in and the transfer's
 * time on the wire is over. Returns the answer's status, or -ENOTCONN (no
 * responder, or it went away), -ETIMEDOUT (no answer in time), -EPROTO (a
 * malformed answer) or -EMSGSIZE (a request or answer too large to carry).
 * Process context only.
 */
int orv_bridge_transfer(struct orv_bridge_call *call);

#endif
