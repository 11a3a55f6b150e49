// The one queue: senders that count themselves, blocking and timed receives, several
// receivers.

#include "sync/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::sync::Channel;

TEST(Channel, ClosesWhenTheLastSenderGoesAfterItsItemsAreTaken) {
  Channel<std::string> ch;
  {
    auto a = ch.sender();
    auto b = a;  // a copy counts as a sender of its own
    a.send("one");
    a.release();
    b.send("two");
  }
  EXPECT_EQ(ch.receive(), "one");
  EXPECT_EQ(ch.receive(), "two");
  EXPECT_EQ(ch.receive(), std::nullopt);
  // A channel nobody sends to is closed from the start.
  Channel<int> never;
  EXPECT_EQ(never.receive(), std::nullopt);
  EXPECT_EQ(never.receive_for(1h).status, Channel<int>::Status::Closed);
}

TEST(Channel, TimedReceiveTellsAQuietWaitFromTheEnd) {
  Channel<int> ch;
  auto sender = ch.sender();
  auto quiet = ch.receive_for(10ms);
  EXPECT_EQ(quiet.status, Channel<int>::Status::Quiet);
  EXPECT_FALSE(quiet.value);
  sender.send(7);
  auto got = ch.receive_for(10ms);
  EXPECT_EQ(got.status, Channel<int>::Status::Message);
  EXPECT_EQ(got.value, 7);
  // The last sender leaving wakes a receiver that waits long.
  auto start = std::chrono::steady_clock::now();
  std::thread([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s.release();
  }).detach();
  EXPECT_EQ(ch.receive_for(1h).status, Channel<int>::Status::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Producers on threads of their own, several receivers: every item arrives exactly once and
// every receiver ends once the producers are done.
TEST(Channel, ManyProducersAndReceiversShareOneQueue) {
  Channel<int> ch;
  constexpr int kProducers = 4, kPerProducer = 500, kReceivers = 3;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([p, s = ch.sender()] {
      for (int i = 0; i < kPerProducer; ++i) s.send(p * kPerProducer + i);
    });
  std::vector<std::vector<int>> seen(kReceivers);
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r)
    receivers.emplace_back([&, r] {
      while (auto item = ch.receive()) seen[r].push_back(*item);
    });
  for (auto& t : producers) t.join();
  for (auto& t : receivers) t.join();
  std::vector<int> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

// A sender that outlives every receiver (a task still running when the reader gave up)
// can still send: the item is kept with the shared queue, nothing dangles.
TEST(Channel, SendAfterTheReceiverWentIsSafe) {
  std::optional<Channel<std::string>::Sender> late;
  {
    Channel<std::string> ch;
    late.emplace(ch.sender());
  }
  late->send("nobody listens");
  late.reset();
  SUCCEED();
}

}  // namespace
