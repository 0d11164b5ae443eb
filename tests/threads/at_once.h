// The threads tests' harness: many threads released at one moment over the
// same buffers, each result held to the single-threaded run's. Shared by the
// core's and the stream reader's threads tests. Header-only.
#ifndef MPAFRAME_TESTS_THREADS_AT_ONCE_H
#define MPAFRAME_TESTS_THREADS_AT_ONCE_H

#include <gtest/gtest.h>
#include <stddef.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mpaframe::test {

// Runs walk(thread, buffer) over every buffer, rounds times, in threads
// threads that start together; thread t starts at buffer t, so that several
// buffers are read by several threads at the same moment. Then every result
// must equal expected[buffer], the single-threaded run of that buffer.
template <typename Trace, typename Walk>
void expect_same_at_once(int threads, int rounds, const std::vector<Trace> &expected, Walk walk) {
  const size_t buffers = expected.size();
  std::vector<std::vector<Trace>> results(static_cast<size_t>(threads));
  std::atomic<int> waiting{threads};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; t++) {
    running.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < rounds; round++) {
        for (size_t i = 0; i < buffers; i++) {
          results[size_t(t)].push_back(walk(t, (i + size_t(t)) % buffers));
        }
      }
    });
  }
  for (std::thread &thread : running) thread.join();

  for (int t = 0; t < threads; t++) {
    ASSERT_EQ(results[size_t(t)].size(), size_t(rounds) * buffers);
    for (size_t k = 0; k < results[size_t(t)].size(); k++) {
      const size_t buffer = (k % buffers + size_t(t)) % buffers;
      EXPECT_TRUE(results[size_t(t)][k] == expected[buffer])
          << "thread " << t << ", buffer " << buffer;
    }
  }
}

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_THREADS_AT_ONCE_H
