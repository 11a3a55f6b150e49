/*
 * Runs a SideBySide over several counts and checks, once its destructor has returned, that each
 * index ran once, off the calling thread, with exactly min(count, kMaxSideBySide) runs inside
 * together at the peak.
 */
#include "sync/beside.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qv::sync::SideBySide;

TEST(SideBySide, RunsEveryIndexOnceAsManyAtOnceAsItsThreadsAndWaitsForThemAll) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, qv::sync::kMaxSideBySide * 3}) {
    SCOPED_TRACE(count);
    const size_t together = std::min(count, qv::sync::kMaxSideBySide);
    std::vector<std::atomic<int>> runs(count);
    std::atomic<size_t> arrived{0}, inside{0}, peak{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    {
      SideBySide running(count, [&](size_t i) {
        ++runs[i];
        if (std::this_thread::get_id() == caller) on_caller = true;
        size_t now = ++inside;
        size_t seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once peak is at least now, whichever
        // thread raised it.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // The first runs wait for one another: only runs side by side all arrive.
        ++arrived;
        // The deadline turns a shortfall of threads into a failed check on peak instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (arrived.load() < together && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        --inside;
      });
    }
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_EQ(peak.load(), together);
    EXPECT_EQ(inside.load(), 0u);
    EXPECT_FALSE(on_caller.load());
  }
}

}  // namespace
