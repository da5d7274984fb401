#include "tools/orvsim/live/fuse_request.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace orvsim::live {
namespace {

// Counts the answers; each claim adds to it after the request's work and
// before the answer goes out.
std::atomic<std::uint64_t> answers{0};
// Counts publications; each request reads it when libfuse hands it over.
std::atomic<std::uint64_t> publications{0};

}  // namespace

void FuseRequest::publish_to_requests() { publications.fetch_add(1, std::memory_order_release); }
void FuseRequest::observe_answers() { (void)answers.load(std::memory_order_acquire); }

FuseRequest::FuseRequest(fuse_req_t req, bool groups) : req_(req) {
  (void)publications.load(std::memory_order_acquire);
  const fuse_ctx* ctx = fuse_req_ctx(req);
  caller_.uid = ctx->uid;
  caller_.gid = ctx->gid;
  caller_.pid = ctx->pid;
  if (groups) {
    gid_t list[64];
    const int n = fuse_req_getgroups(req, 64, list);
    if (n > 0) caller_.groups.assign(list, list + (n < 64 ? n : 64));
  }
}

FuseRequest::~FuseRequest() { error(EIO); }

bool FuseRequest::claim() {
  if (claimed_) return false;
  claimed_ = true;
  answers.fetch_add(1, std::memory_order_release);
  return true;
}

}  // namespace orvsim::live
