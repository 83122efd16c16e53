// Trimming a time-stamped cache: expired entries first, then the oldest beyond the maximum.
#include "core/timed_cache.h"

#include <gtest/gtest.h>

using namespace mirandel;

TEST(TrimTimedCache, DropsExpiredThenOldest) {
  TimedCache cache;
  cache.push_back({"expired", {100.0, 1}});
  cache.push_back({"fresh", {999.0, 2}});
  trim_timed_cache(cache, 1000.0, 900, 12);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].first, "fresh");

  TimedCache full;
  for (int i = 0; i < 13; ++i) full.push_back({"k" + std::to_string(i), {500.0, i}});
  trim_timed_cache(full, 500.0, 900, 12);
  ASSERT_EQ(full.size(), 12u);
  EXPECT_EQ(full[0].first, "k1");  // equal times: the first stored goes first

  TimedCache mixed = {{"new", {30.0, 0}}, {"old", {10.0, 0}}, {"mid", {20.0, 0}}};
  trim_timed_cache(mixed, 40.0, 900, 1);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].first, "new");
}
