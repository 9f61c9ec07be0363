// The bar under the window's status lines, on Qt's offscreen platform with two screens side by
// side, one of scale 1 and one of scale 2 (QT_SCALE_FACTOR scales both): it follows a
// programming run in virtual time and starts again for the next device, and it keeps its
// place and its drawing at any size of the window and on either screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/clock.h"
#include "adapter/d2xx.h"
#include "events/progress_clock.h"
#include "qt/main_window.h"
#include "qt/qt_hooks.h"
#include "qt_window_fixture.h"
#include "session/programming.h"
#include "session/session.h"
#include "session/session_facts.h"
#include "sim/bootloader.h"
#include "sim/sim_adapter.h"
#include "status/hooks.h"
#include "status/status_log.h"
#include "status/status_log_changes.h"

namespace korvel {
namespace {

class TwoScreens : public testing::QtApplication {
 public:
  void SetUp() override {
    const std::string config = ::testing::TempDir() + "korvel-two-screens.json";
    std::ofstream(config) << R"({"screens": [
      {"name": "scale1", "x": 0, "y": 0, "width": 3840, "height": 2400, "dpr": 1},
      {"name": "scale2", "x": 3840, "y": 0, "width": 3840, "height": 2400, "dpr": 2}]})";
    Start("offscreen:configfile=" + config);
  }
};
::testing::Environment* const twoScreens = ::testing::AddGlobalTestEnvironment(new TwoScreens);

// The room the bar leaves above it for the ten status lines, and below it.
constexpr int kBarTop = 194;
constexpr int kBarMargin = 4;

class QtProgressBarTest : public testing::ShownWindow {
 protected:
  QProgressBar* Bar() const { return window_.View()->Bar(); }
};

// What the bar showed once the window had shown one change of the status log.
struct Seen {
  std::uint64_t atMs;
  int percent;  // of the change's progress text, -1 for any other change
  bool shown;
  int value;
  std::string text;
};

constexpr int kPicturePercent = 42;

// The window's own hooks, and after each repaint a wait until the interface thread has
// shown it: the bar is seen at every change, as slow as the worker's virtual time may run.
class WatchedHooks final : public OperatorHooks {
 public:
  WatchedHooks(MainWindow& window, const VirtualClock& clock)
      : window_(window), hooks_(window), clock_(clock) {}

  void RequestRepaint() override {
    hooks_.RequestRepaint();
    const int percent = ProgressPercent(changes_.Next(statusLog.State()));
    // By value: the worker goes on, over its stack and its time, once the wait ends, which the
    // semaphore Qt ends it with tells ThreadSanitizer nothing of.
    const std::uint64_t atMs = clock_.ElapsedMs();
    QMetaObject::invokeMethod(
        &window_,
        [this, atMs, percent] {
          const QProgressBar* bar = window_.View()->Bar();
          seen.push_back(
              {atMs, percent, bar->isVisible(), bar->value(), bar->text().toStdString()});
          if (percent == kPicturePercent && picture.isNull()) picture = window_.grab();
        },
        Qt::BlockingQueuedConnection);
  }
  void PostExit() override {}
  MessageBoxAnswer ShowMessageBox(const char*, const char*, MessageBoxKind) override {
    return MessageBoxAnswer::No;
  }

  std::vector<Seen> seen;  // on the interface thread
  QPixmap picture;         // the window at kPicturePercent of the first run

 private:
  MainWindow& window_;
  QtOperatorHooks hooks_;
  const VirtualClock& clock_;
  StatusLogChanges changes_;
};

// "42%, about 0:31 left": the 31 s, or none.
std::optional<std::uint64_t> SecondsLeft(const std::string& text) {
  unsigned minutes = 0;
  unsigned seconds = 0;
  if (std::sscanf(text.c_str(), "%*d%%, about %u:%u left", &minutes, &seconds) != 2) {
    return std::nullopt;
  }
  return minutes * 60 + seconds;
}

// Two SOLVAN devices one after the other, each a whole session in virtual time. A run lasts
// from its first progress text to the identity read after it.
TEST_F(QtProgressBarTest, TheBarFollowsAProgrammingRunAndStartsAgainForTheNextDevice) {
  VirtualClock clock;
  sim::SimAdapter sim(sim::VirtualTime(clock));
  InstallClock(&clock);
  InstallD2xxDriver(&sim);
  WatchedHooks hooks(window_, clock);
  InstallOperatorHooks(&hooks);

  std::atomic<bool> done{false};
  std::vector<int> results;
  std::thread worker([&] {
    for (int device = 0; device < 2; ++device) {
      // The operator plugs the next device in between the sessions.
      const sim::SimTime now = clock.ElapsedMs() * sim::kNsPerMs;
      if (device > 0) sim.UnplugDeviceAt(now);
      sim.PlugDeviceAt(std::make_shared<sim::Bootloader>(sim::BootloaderConfig{}), now);
      BeginSessionFacts();
      results.push_back(RunSession());
      EndSessionFacts(results.back());
    }
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 120000));
  worker.join();
  InstallOperatorHooks(nullptr);
  InstallD2xxDriver(nullptr);
  InstallClock(nullptr);
  ASSERT_EQ(results, (std::vector<int>{kSessionDone, kSessionDone}));

  // Each run's progress texts, and the change that ended it.
  struct Run {
    std::vector<const Seen*> texts;
    const Seen* end = nullptr;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < hooks.seen.size(); ++i) {
    const Seen& seen = hooks.seen[i];
    const bool inRun = !runs.empty() && runs.back().end == nullptr;
    if (seen.percent >= 0) {
      if (!inRun) runs.emplace_back();
      runs.back().texts.push_back(&seen);
      EXPECT_TRUE(seen.shown) << seen.percent;
      EXPECT_EQ(seen.value, seen.percent);
      EXPECT_EQ(seen.text.substr(0, seen.text.find('%')), std::to_string(seen.percent));
      continue;
    }
    if (inRun) runs.back().end = &seen;
    EXPECT_FALSE(seen.shown) << "no device is being programmed at change " << i;
  }
  ASSERT_EQ(runs.size(), 2u);
  for (const Run& run : runs) {
    SCOPED_TRACE("device " + std::to_string(&run - runs.data() + 1));
    ASSERT_EQ(run.texts.size(), 102u) << "0 % first, then each percentage";
    ASSERT_NE(run.end, nullptr);
    // The next device's bar starts empty, with no estimate of the run before.
    EXPECT_EQ(run.texts.front()->text, "0%");
    for (const int percent : {10, 50, 90}) {
      const Seen& at = *run.texts[static_cast<std::size_t>(percent) + 1];
      const std::optional<std::uint64_t> left = SecondsLeft(at.text);
      ASSERT_TRUE(left) << at.text;
      const double trueLeftS = (run.end->atMs - at.atMs) / 1000.0;
      EXPECT_NEAR(static_cast<double>(*left), trueLeftS, 0.1 * trueLeftS + 1) << at.text;
    }
    EXPECT_EQ(run.texts[100]->text, "99%, finishing");
    EXPECT_EQ(run.texts[101]->text, "100%, finishing");
  }

  // The window during the run, for the README.
  ASSERT_TRUE(QDir().mkpath(KORVEL_PICTURE_DIR));
  const bool scaled = hooks.picture.devicePixelRatio() > 1;
  EXPECT_TRUE(hooks.picture.save(QStringLiteral(KORVEL_PICTURE_DIR) +
                                 (scaled ? "/window-progress@2x.png" : "/window-progress.png")));
}

// Where the bar stands on a view of this size: under the tenth line, or risen to stay whole
// on a view too short for that.
int ExpectedTop(int viewHeight, int barHeight) {
  return std::max(0, std::min(kBarTop, viewHeight - kBarMargin - barHeight));
}

TEST_F(QtProgressBarTest, TheBarSitsUnderTheLinesAtAnySizeAndLeavesThemAsTheyWere) {
  AddLine("USB adapter o.k.");
  for (int i = 0; i < 9; ++i) AddLine("Programming, please wait ( 42%)");
  const QImage without = window_.View()->grab().toImage();
  window_.RepaintStatus({true, 42, QStringLiteral("about 0:31 left")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Bar()->isVisible(); }, 30000));
  EXPECT_EQ(Bar()->text().toStdString(), "42%, about 0:31 left");
  // The lines' rows are drawn as they were without the bar.
  const QImage with = window_.View()->grab().toImage();
  const int rowsEnd = (kBarTop - kBarMargin) * static_cast<int>(with.devicePixelRatio());
  EXPECT_EQ(with.copy(0, 0, with.width(), rowsEnd), without.copy(0, 0, without.width(), rowsEnd));

  const QSize sizes[] = {{500, 250}, {200, 120}, {120, 60}, {1600, 1000}, {500, 250}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window_.resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.size() == size; }, 30000));
    QCoreApplication::processEvents();
    const QRect view = window_.View()->rect();
    const QRect bar = Bar()->geometry();
    EXPECT_EQ(bar.left(), 5);
    EXPECT_EQ(bar.width(), view.width() - 10);
    EXPECT_EQ(bar.height(), Bar()->sizeHint().height());
    EXPECT_EQ(bar.top(), ExpectedTop(view.height(), bar.height()));
    if (view.height() >= bar.height() + kBarMargin) {
      EXPECT_TRUE(view.contains(bar));
    }
  }
  // At the window's own size the bar is whole under the tenth line and its words fit in it.
  EXPECT_EQ(Bar()->geometry().top(), kBarTop);
  EXPECT_LT(QFontMetrics(Bar()->font()).horizontalAdvance(Bar()->text()), Bar()->width());
  // A larger font, as a screen of another density gives, makes a taller bar: it takes its new
  // height and stays whole above the bottom edge.
  QFont larger = Bar()->font();
  larger.setPointSize(larger.pointSize() * 3);
  Bar()->setFont(larger);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Bar()->height() == Bar()->sizeHint().height() && Bar()->height() > 30; },
      30000));
  EXPECT_EQ(Bar()->geometry().top(),
            ExpectedTop(window_.View()->height(), Bar()->sizeHint().height()));

  window_.RepaintStatus({});
  EXPECT_FALSE(Bar()->isVisible());
}

// The share of `image`'s middle row that is drawn in the highlight's colour, the bar's fill.
double FilledShare(const QImage& image, QColor highlight) {
  const int y = image.height() / 4;
  int filled = 0;
  for (int x = 0; x < image.width(); ++x) {
    const QColor pixel = image.pixelColor(x, y);
    if (std::abs(pixel.hue() - highlight.hue()) < 20 && pixel.saturation() > 60) ++filled;
  }
  return static_cast<double>(filled) / image.width();
}

// Moved to a screen of another scale and back, the bar keeps its place and is drawn at the
// screen's own resolution, filled as far as its value.
TEST_F(QtProgressBarTest, TheBarIsDrawnToScaleOnEitherScreen) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  ASSERT_DOUBLE_EQ(screens[1]->devicePixelRatio(), 2 * screens[0]->devicePixelRatio());
  window_.RepaintStatus({true, 40, QStringLiteral("about 0:31 left")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Bar()->isVisible(); }, 30000));
  const QRect place = Bar()->geometry();
  for (QScreen* screen : {screens[1], screens[0], screens[1]}) {
    SCOPED_TRACE(screen->name().toStdString());
    window_.windowHandle()->setScreen(screen);
    window_.move(screen->geometry().topLeft() + QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.screen() == screen; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Bar()->geometry(), place);
    const QImage image = Bar()->grab().toImage();
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), screen->devicePixelRatio());
    EXPECT_EQ(image.size(), place.size() * screen->devicePixelRatio());
    EXPECT_NEAR(FilledShare(image, Bar()->palette().highlight().color()), 0.40, 0.03);
  }
}

}  // namespace
}  // namespace korvel
