// The Qt window on Qt's offscreen platform: what it shows and how it answers the operator.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/adapter.h"
#include "catalogue/catalogue.h"
#include "qt/about_box.h"
#include "qt/main_window.h"
#include "qt/pictures.h"
#include "qt/qt_hooks.h"
#include "qt_window_fixture.h"
#include "session/session_facts.h"
#include "status/hooks.h"
#include "status/status_log.h"

namespace korvel {
namespace {

::testing::Environment* const qtApplication =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplication);

// Labels keep their mnemonic ampersands, since QAction::text() returns them, so callers compare
// against "&File" rather than "File".
std::vector<std::string> Texts(const QList<QAction*>& actions) {
  std::vector<std::string> texts;
  for (const QAction* action : actions) texts.push_back(action->text().toStdString());
  return texts;
}

// Runs `inspect` on the modal box once one is open, from inside its own event loop; the
// watch ends with `scope`.
void WhenModal(QObject* scope, std::function<void(QWidget*)> inspect) {
  // The timer is a child of `scope`, so destroying `scope` deletes it even if no box ever opened,
  // and a later box cannot reach an `inspect` whose captures are gone.
  auto* timer = new QTimer(scope);
  // `inspect` is captured by value because WhenModal returns long before the timer fires.
  QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped before the call because `inspect` may spin the event loop itself; a timer still
      // running would then enter `inspect` a second time on the same box.
      timer->stop();
      inspect(modal);
    }
  });
  timer->start(5);
}

// Spins the event loop until `done` holds, returning as soon as it does; the ceiling of 30 s
// is for a busy machine.
bool SpinUntil(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, 30000);
}

class QtWindowTest : public testing::ShownWindow {};

TEST_F(QtWindowTest, HasTheTitleSizeIconAndMenus) {
  EXPECT_EQ(window_.windowTitle().toStdString(), "  KORVEL");
  // The fixture built window_ before this choice, so the name is looked for in a second window
  // made after it.
  ChooseAdapter("A9XK2Q7B");
  EXPECT_EQ(MainWindow().windowTitle().toStdString(), "  KORVEL - A9XK2Q7B")
      << "a station on one adapter names it";
  EXPECT_EQ(window_.size(), QSize(500, 250));
  const QList<QSize> iconSizes = window_.windowIcon().availableSizes();
  EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
  EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));

  const QList<QAction*> menus = window_.menuBar()->actions();
  ASSERT_EQ(Texts(menus), (std::vector<std::string>{"&File", "&Help"}));
  EXPECT_EQ(Texts(menus[0]->menu()->actions()), std::vector<std::string>{"E&xit"});
  EXPECT_EQ(Texts(menus[1]->menu()->actions()), std::vector<std::string>{"&About ..."});
  // The status lines sit in the client area below the menu bar.
  EXPECT_EQ(window_.View()->mapTo(&window_, QPoint(0, 0)).y(), window_.menuBar()->height());
}

TEST_F(QtWindowTest, TheAboutBoxOpensFromTheMenuAndBothAccelerators) {
  struct Way {
    const char* name;
    std::function<void()> open;
  };
  // The handle exists only because the fixture has already shown the window.
  QWindow* window = window_.windowHandle();
  // The About entry is the first action of the second menu. The key ways cover the question mark
  // arriving with or without the Shift modifier, and the plain slash.
  const Way ways[] = {
      {"Help, About", [&] { window_.menuBar()->actions()[1]->menu()->actions()[0]->trigger(); }},
      {"Alt+? with Shift",
       [&] { QTest::keyClick(window, Qt::Key_Question, Qt::AltModifier | Qt::ShiftModifier); }},
      {"Alt+? without Shift", [&] { QTest::keyClick(window, Qt::Key_Question, Qt::AltModifier); }},
      {"Alt+/", [&] { QTest::keyClick(window, Qt::Key_Slash, Qt::AltModifier); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::string title;
    std::vector<std::string> entries;
    // Starts false, so a way that opens no box fails the check below.
    bool okIsDefaultAndFocused = false;
    QObject scope;
    // The watch has to be armed before the box opens: way.open() does not return until something
    // inside the box's own event loop closes it.
    WhenModal(&scope, [&](QWidget* modal) {
      auto* box = dynamic_cast<AboutBox*>(modal);
      ASSERT_NE(box, nullptr);
      title = box->windowTitle().toStdString();
      for (int i = 0; i < box->ImageList()->count(); ++i) {
        entries.push_back(box->ImageList()->item(i)->text().toStdString());
      }
      okIsDefaultAndFocused = box->OkButton()->isDefault() && box->focusWidget() == box->OkButton();
      QTest::keyClick(box, Qt::Key_Escape);  // closes it like OK
    });
    way.open();  // returns once the box is closed
    EXPECT_EQ(title, "About KORVEL");
    EXPECT_TRUE(okIsDefaultAndFocused);
    EXPECT_EQ(entries,
              (std::vector<std::string>{"SOLVAN_EN ver. 01.85", "SOLVAN_CZ ver. 01.85",
                                        "SOLVAN_FR ver. 01.85", "ORKEMAL_EN ver. 01.20",
                                        "ORKEMAL_FR ver. 01.20", "ORKEMAL_US ver. 01.20"}));
    // A box left open here would be the one the next way's watch finds, in place of its own.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// The names run against the alphabet and slot 1 stays empty, so the expected list shows both that
// nothing sorts the entries and that an unused slot gives none.
TEST_F(QtWindowTest, TheAboutBoxListsSlotsInSlotOrderUnsorted) {
  FirmwareCatalogue catalogue{};
  catalogue.slots[0].name = "ZETA";
  // The second byte is shown first, both as hex digits: {0x10, 0x01} reads "01.10", and {0x01,
  // 0x20} below reads "20.01".
  catalogue.slots[0].version = {0x10, 0x01};
  catalogue.slots[2].name = "ALPHA";
  catalogue.slots[2].version = {0x01, 0x20};
  UseCatalogue(&catalogue);
  AboutBox box(&window_);
  std::vector<std::string> entries;
  for (int i = 0; i < box.ImageList()->count(); ++i) {
    entries.push_back(box.ImageList()->item(i)->text().toStdString());
  }
  // The catalogue is a local of this test, so the global pointer to it is taken back before it
  // goes out of scope.
  UseCatalogue(nullptr);
  EXPECT_EQ(entries, (std::vector<std::string>{"ZETA ver. 01.10", "ALPHA ver. 20.01"}));
}

TEST_F(QtWindowTest, EachArrowKeyMovesTheWindowOnePixel) {
  const struct {
    Qt::Key key;
    QPoint by;
  } moves[] = {{Qt::Key_Left, {-1, 0}},
               {Qt::Key_Up, {0, -1}},
               {Qt::Key_Right, {1, 0}},
               {Qt::Key_Down, {0, 1}}};
  // Starting away from the screen's corner leaves room for the steps left and up. Each step is
  // measured from where the last one ended: (99,100), (99,99), (100,99), then (100,100) again.
  window_.move(100, 100);
  for (const auto& move : moves) {
    const QPoint before = window_.pos();
    QTest::keyClick(window_.windowHandle(), move.key);
    EXPECT_EQ(window_.pos(), before + move.by) << move.key;
    EXPECT_EQ(window_.size(), QSize(500, 250));
  }
}

// The worker asks from its own thread; the window goes on painting until the key answers.
TEST_F(QtWindowTest, MessageBoxesBlockTheWorkerNotTheWindow) {
  QtOperatorHooks hooks(window_);
  InstallOperatorHooks(&hooks);
  int paints = 0;
  struct PaintCounter : QObject {
    int* count;
    explicit PaintCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*count;
      // Returning false passes the event on, so the view still paints while its paints are
      // counted.
      return false;
    }
  } counter(&paints);
  window_.View()->installEventFilter(&counter);

  struct Case {
    MessageBoxKind kind;
    Qt::Key key;
    MessageBoxAnswer answer;
  };
  // Return presses the default button and Escape the rejecting one, both No for a question, so Yes
  // takes its own letter.
  const Case cases[] = {
      {MessageBoxKind::Question, Qt::Key_Return, MessageBoxAnswer::No},
      {MessageBoxKind::Question, Qt::Key_Escape, MessageBoxAnswer::No},
      {MessageBoxKind::Question, Qt::Key_Y, MessageBoxAnswer::Yes},
      {MessageBoxKind::Error, Qt::Key_Return, MessageBoxAnswer::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::atomic<bool> answered{false};
    // Both flags start at the value that fails, so a box that is never inspected cannot pass the
    // test.
    bool paintedWhileOpen = false;
    bool answeredWhileOpen = true;
    QObject scope;
    WhenModal(&scope, [&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle().toStdString(), "Update done o.k.");
      EXPECT_EQ(box->text().toStdString(), "Update another device?");
      if (c.kind == MessageBoxKind::Question) {
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      } else {
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      }
      const int paintsBefore = paints;
      // The request comes from another thread because the worker is held up by its question. This
      // join also needs RequestRepaint to return without waiting for the interface thread, which
      // is the one joining here.
      std::thread([] { RequestRepaint(); }).join();
      // Spins a loop nested in the box's own, so the box is still open when the paint is counted.
      paintedWhileOpen = SpinUntil([&] { return paints > paintsBefore; });
      // Read before the key is sent: the worker must still be waiting at this point.
      answeredWhileOpen = answered;
      QTest::keyClick(box, c.key);
    });
    MessageBoxAnswer answer{};
    std::thread worker([&] {
      answer = ShowMessageBox("Update another device?", "Update done o.k.", c.kind);
      answered = true;
    });
    // The box is served by this thread, so joining the worker straight away would deadlock; the
    // loop has to run until the answer is in. `answer` itself is read only after the join.
    EXPECT_TRUE(SpinUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(paintedWhileOpen);
    EXPECT_FALSE(answeredWhileOpen);
    EXPECT_EQ(answer, c.answer);
  }
}

// A picture of the view at the moment of construction. Lines added later do not show in it, so a
// test takes a new one after each change. Any pixel that differs from the palette's base colour
// counts as ink.
class StatusPicture {
 public:
  explicit StatusPicture(QWidget* view) : image_(view->grab().toImage()) {
    background_ = view->palette().base().color().rgb();
  }
  // Rows with anything but the background between x = from and x = to (exclusive).
  std::set<int> InkRows(int from, int to) const {
    std::set<int> rows;
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = from; x < to; ++x) {
        if (image_.pixel(x, y) != background_) rows.insert(y);
      }
    }
    return rows;
  }
  // Goes column by column, so the first hit is the leftmost ink in rows `top` to `bottom`
  // (exclusive). A blank band gives -1, which a lower bound on the column then rejects.
  int FirstInkColumn(int top, int bottom) const {
    for (int x = 0; x < image_.width(); ++x) {
      for (int y = top; y < bottom; ++y) {
        if (image_.pixel(x, y) != background_) return x;
      }
    }
    return -1;
  }
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
  QRgb background_;
};

// The set is sorted, so its first and last elements are the topmost and lowest rows. An empty set
// is refused: a line that was not drawn must not count as being in its place.
bool RowsWithin(const std::set<int>& rows, int top, int bottom) {
  return !rows.empty() && *rows.begin() >= top && *rows.rbegin() < bottom;
}

// Closing the window while a device is being written asks first; No keeps the update
// running, Yes stops it and tells the operator to program the device again. With no device
// met, the window closes at once.
TEST_F(QtWindowTest, ClosingDuringAnUpdateAsksFirst) {
  // Static so that the lambda below can count without capturing; it outlives the test body, hence
  // the reset on the next line.
  static int stops = 0;
  stops = 0;
  SetUpdateStop([] {
    ++stops;
    StopSessionFacts();
  });
  const struct {
    bool underway;
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<std::string> texts;  // of the boxes, in order
    bool closed;
  } cases[] = {
      {true,
       {QMessageBox::No},
       {"An update is running. Stop it? The device will not be updated."},
       false},
      {true,
       {QMessageBox::Yes, QMessageBox::Ok},
       {"An update is running. Stop it? The device will not be updated.",
        "Update interrupted: the device was not updated; program it again"},
       true},
      {false, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.size());
    stops = 0;
    // The second case closes the window, so each case shows it again before it starts.
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, 30000));
    BeginSessionFacts();
    // A session begins in every case; only a device found makes it an update that closing must ask
    // about.
    if (c.underway) NoteDeviceFound();
    std::vector<std::string> texts;
    std::size_t answered = 0;
    QObject scope;
    // Held in a named std::function so that it can arm itself again for a second box. `at` throws
    // if more boxes open than the case has answers for.
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      texts.push_back(box->text().toStdString());
      QAbstractButton* button = box->button(c.answers.at(answered++));
      ASSERT_NE(button, nullptr);
      // Armed before the click, because the next box opens within the same close() call and the
      // test gets no turn in between.
      if (answered < c.answers.size()) WhenModal(&scope, answer);
      button->click();
    };
    if (!c.answers.empty()) WhenModal(&scope, answer);
    EXPECT_EQ(window_.close(), c.closed);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(window_.isVisible(), !c.closed);
    // Only the second case counts a stop: the first is answered No, and the third closes with no
    // update to stop.
    EXPECT_EQ(stops, c.closed && c.underway ? 1 : 0);
    EXPECT_EQ(UpdateUnderway(), c.underway && !c.closed) << "No keeps the update running";
  }
  // Clears the global hook so that later tests do not call this test's lambda.
  SetUpdateStop(nullptr);
}

TEST_F(QtWindowTest, DrawsEachLineOnItsRowAndLeavesEmptyLinesAsGaps) {
  AddLine("USB adapter o.k.");
  AddLine("");
  AddLine("\r\n FT_SetChars Failed");  // a line break inside a line stays on its row
  const StatusPicture picture(window_.View());
  // Left of the logo only, so the picture's own pixels do not count.
  const std::set<int> rows = picture.InkRows(0, 295);
  std::set<int> row0, row1, row2;
  // Rows are 18 pixels high from y = 10: 10 to 27, 28 to 45 and 46 to 63. The outer sets also take
  // whatever lies above or below, so ink above the first row, or a third line broken onto a
  // fourth, fails RowsWithin.
  for (int y : rows) (y < 28 ? row0 : y < 46 ? row1 : row2).insert(y);
  EXPECT_TRUE(RowsWithin(row0, 10, 28));
  EXPECT_TRUE(row1.empty());
  EXPECT_TRUE(RowsWithin(row2, 46, 64));
  const int left = picture.FirstInkColumn(10, 28);
  EXPECT_GE(left, 5);
  EXPECT_LE(left, 7);
}

TEST_F(QtWindowTest, DrawsTheLogoAndThenTheTextOverIt) {
  // RGB32 gives opaque pixel values, which can be compared directly with those of the grabbed
  // view.
  const QImage logo = QImage(kLogoPicture).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(logo.size(), QSize(160, 46));
  // Takes logo coordinates and adds the place of the picture in the view, (300, 5); its 160 by 46
  // pixels cover x 300 to 459 and y 5 to 50.
  auto logoShown = [&](const QImage& view, int x, int y) {
    return view.pixel(300 + x, 5 + y) == logo.pixel(x, y);
  };
  const StatusPicture plain(window_.View());
  // An ASSERT here stops at the first wrong pixel instead of reporting up to 7360 of them.
  for (int y = 0; y < logo.height(); ++y) {
    for (int x = 0; x < logo.width(); ++x)
      ASSERT_TRUE(logoShown(plain.Image(), x, y)) << x << "," << y;
  }

  // A first line wider than 295 pixels is drawn over the picture.
  AddLine(std::string(80, 'W').c_str());
  const StatusPicture covered(window_.View());
  int changed = 0;
  // Logo rows 5 to 22 are view rows 10 to 27, the first text row, and the 40 columns are view x
  // 300 to 339.
  for (int y = 5; y < 28 - 5; ++y) {
    for (int x = 0; x < 40; ++x) changed += logoShown(covered.Image(), x, y) ? 0 : 1;
  }
  // One changed pixel is enough, since letters cover only part of the area and the picture shows
  // between their strokes.
  EXPECT_GT(changed, 0);
  // Below the first row the picture is untouched.
  for (int x = 0; x < logo.width(); ++x) EXPECT_TRUE(logoShown(covered.Image(), x, 45));
}

}  // namespace
}  // namespace korvel
