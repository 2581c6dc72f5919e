// The session's panel thread on the sample panel: it slows down and sleeps when nothing changes or
// nobody looks, draws a change before the set returns, and answers tasks queued when it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "panel/panel.h"
#include "serve/session/session.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

TEST(ServeSession, AStillPanelStopsTickingAndAChangeIsDrawnBeforeTheSetReturns) {
  serve::SessionSettings settings;
  settings.quietAfter = 100ms;
  settings.quietPeriod = 200ms;
  settings.stillAfter = 300ms;
  settings.stillPeriod = 3600s;
  serve::Session session(SAMPLE_PANEL, GAUGE_DIR, settings);
  const auto ticks = [&] { return session.poll(0, 0, 0ms).stats.ticks; };  // (a client is there)
  // Quiet, the panel ticks every 200 ms; still, never again within the test. It must go still:
  // a window of two quiet periods with no tick shows it has.
  uint64_t still = ticks();
  const bool wentStill = WaitUntil([&] {
    const uint64_t before = ticks();
    std::this_thread::sleep_for(2 * settings.quietPeriod);
    still = ticks();
    return still == before;
  });
  ASSERT_TRUE(wentStill) << "a still panel kept ticking";

  const uint64_t frame = session.poll(0, 0, 0ms).frames.at(0);
  session.setVariables({{0x98, 30000}, {0xBB, 20000}});
  const serve::Snapshot after = session.poll(0, 0, 0ms);
  EXPECT_GT(after.stats.ticks, still);
  EXPECT_GT(after.frames.at(0), frame);
  EXPECT_EQ(after.variables.at(0x98), 30000);

  session.setTicksPerSecond(18);
  EXPECT_EQ(session.ticksPerSecond(), 18);
  session.setTicksPerSecond(1000);
  EXPECT_EQ(session.ticksPerSecond(), serve::kFastestTicksPerSecond);
}

TEST(ServeSession, WithNobodyLookingThePanelThreadSleepsUntilAClientComesBack) {
  serve::SessionSettings settings;
  settings.activeFor = 100ms;
  // Never quiet nor still: a thread that kept waking would tick 60 times a second.
  settings.quietAfter = settings.stillAfter = 3600s;
  serve::Session session(SAMPLE_PANEL, GAUGE_DIR, settings);
  serve::Stats away, later;
  const bool asleep = WaitUntil([&] {
    away = session.stats();
    std::this_thread::sleep_for(300ms);
    later = session.stats();
    return later.rounds == away.rounds;
  });
  ASSERT_TRUE(asleep) << "the panel thread kept waking with nobody looking";
  EXPECT_EQ(later.ticks, away.ticks);

  session.touch();
  EXPECT_TRUE(WaitUntil([&] { return session.stats().ticks > later.ticks; })) << "a client came back and the panel did not tick";
}

// A task still queued when the panel stops is answered, not left waiting: the editor's file
// watcher waits on such a task, and with it the editor's end. The steps are forced into that
// order: the first task holds the panel thread until the second is queued and the stop made.
TEST(ServeSession, TasksQueuedWhenThePanelStopsAreAnsweredNotLeftWaiting) {
  serve::Session session(SAMPLE_PANEL, GAUGE_DIR);
  std::promise<void> running, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first([&] {
    session.withPanel([&](panel::Panel&) {
      running.set_value();
      released.wait();
    });
  });
  running.get_future().wait();
  std::future<bool> second = std::async(std::launch::async, [&] {
    try {
      session.withPanel([](panel::Panel&) {});
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  });
  const bool queued = WaitUntil([&] { return session.waiting().tasks == 1; });
  session.stop();
  release.set_value();
  first.join();
  ASSERT_TRUE(queued) << "the second task never queued";
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready) << "a queued task was left waiting";
  EXPECT_FALSE(second.get()) << "the queued task ran after the panel stopped";
}

}  // namespace
