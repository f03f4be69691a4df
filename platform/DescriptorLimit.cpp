/*
 * Reads and raises the open-file limit; the raise ends by reading it again, so a refused setrlimit
 * still yields the limit in force.
 */
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <climits>

namespace {

long AsLong(rlim_t value) {
  return value == RLIM_INFINITY || value > LONG_MAX ? LONG_MAX : static_cast<long>(value);
}

}  // namespace

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return DescriptorLimit();
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return DescriptorLimit();
}

long DescriptorLimit() {
  rlimit limit{};
  // 1024 is the answer when the limit cannot be read.
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? AsLong(limit.rlim_cur) : 1024;
}
