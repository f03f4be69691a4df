#include <gtest/gtest.h>

#include <sys/resource.h>

#include "platform/DescriptorLimit.h"

// Under systemd a process starts with 1,024 descriptors, which a few idle peers could exhaust.
TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit before = limit;
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_EQ(DescriptorLimit(), 64);

  EXPECT_EQ(static_cast<rlim_t>(RaiseDescriptorLimit()), before.rlim_max);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, before.rlim_max);
  setrlimit(RLIMIT_NOFILE, &before);
}
