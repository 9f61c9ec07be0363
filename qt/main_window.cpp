#include "qt/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QResizeEvent>
#include <algorithm>

#include "adapter/adapter.h"
#include "qt/about_box.h"
#include "qt/pictures.h"
#include "resources/resource_ids.h"
#include "session/session_facts.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 250;
constexpr QPoint kLogoAt(300, 5);
constexpr int kLineX = 5;
constexpr int kFirstLineY = 10;
constexpr int kLineStep = 18;
// Between the tenth line's row and the bar, and around the bar at the area's edges.
constexpr int kBarGap = 4;
constexpr int kBarTop = kFirstLineY + kLineStep * kStatusLineCount + kBarGap;

void (*updateStop)() = nullptr;

}  // namespace

void SetUpdateStop(void (*stop)()) {
  updateStop = stop;
}

StatusView::StatusView(QWidget* parent) : QWidget(parent), bar_(new QProgressBar(this)) {
  // The window colour behind everything, as the window class's background brush.
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  // Flat, from a style sheet, alike under every style: Fusion's rounded groove is drawn with
  // long antialiased lines, whose spans Qt's raster engine blends on a pool of threads that
  // ThreadSanitizer cannot follow.
  bar_->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid palette(mid); background: palette(base);"
                     " text-align: center; }"
                     " QProgressBar::chunk { background: palette(highlight); }"));
  bar_->setRange(0, 100);
  bar_->setTextVisible(true);
  bar_->hide();
}

void StatusView::ShowProgress(const ProgressShown& progress) {
  bar_->setValue(progress.percent);
  bar_->setFormat(progress.timeLeft.isEmpty() ? QStringLiteral("%p%")
                                              : QStringLiteral("%p%, ") + progress.timeLeft);
  bar_->setVisible(progress.shown);
}

bool StatusView::event(QEvent* event) {
  // The bar's height follows its font and style, which a screen of another scale may change:
  // the bar asks for a new place then.
  if (event->type() == QEvent::LayoutRequest) PlaceBar();
  return QWidget::event(event);
}

void StatusView::resizeEvent(QResizeEvent* event) {
  PlaceBar();
  QWidget::resizeEvent(event);
}

void StatusView::PlaceBar() {
  const int barHeight = bar_->sizeHint().height();
  const int top = std::max(0, std::min(kBarTop, height() - kBarGap - barHeight));
  bar_->setGeometry(kLineX, top, std::max(0, width() - 2 * kLineX), barHeight);
}

void StatusView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(kLogoAt, QPixmap(kLogoPicture));

  // Text cells are filled like the default drawing surface of the Windows program, so a
  // long line in the first rows covers the picture drawn before it.
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(palette().base());
  painter.setPen(palette().color(QPalette::Text));
  const int ascent = QFontMetrics(font()).ascent();
  const StatusLines lines = statusLog.CopyLines();
  for (int i = 0; i < kStatusLineCount; ++i) {
    if (lines[i][0] == '\0') continue;
    // One run of characters from the line's top-left corner; the point form never wraps.
    painter.drawText(QPoint(kLineX, kFirstLineY + kLineStep * i + ascent),
                     QString::fromLatin1(lines[i].data()));
  }
}

MainWindow::MainWindow() : view_(new StatusView) {
  // A station on one chosen adapter says which, so that an operator tells them apart.
  QString title = QStringLiteral("  KORVEL");
  if (ChosenAdapter()[0] != '\0')
    title += QStringLiteral(" - ") + QString::fromLatin1(ChosenAdapter());
  setWindowTitle(title);
  setWindowIcon(QIcon(kProgramIcon));
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("E&xit"), this, [this] { Command(IDM_EXIT); });
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&About ..."), this, [this] { Command(IDM_ABOUT); });
  setCentralWidget(view_);
  resize(kWindowWidth, kWindowHeight);
}

void MainWindow::Command(int command) {
  if (command == IDM_ABOUT) {
    AboutBox box(this);
    box.exec();
  } else if (command == IDM_EXIT) {
    close();
  }
}

void MainWindow::RepaintStatus(const ProgressShown& progress) {
  view_->ShowProgress(progress);
  view_->update();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // The About accelerators go by the character typed, so Alt+? works whether or not the
  // layout needs Shift for '?'.
  if ((event->modifiers() & Qt::AltModifier) &&
      (event->key() == Qt::Key_Question || event->key() == Qt::Key_Slash)) {
    Command(IDM_ABOUT);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left:
      MoveBy(-1, 0);
      break;
    case Qt::Key_Up:
      MoveBy(0, -1);
      break;
    case Qt::Key_Right:
      MoveBy(1, 0);
      break;
    case Qt::Key_Down:
      MoveBy(0, 1);
      break;
    default:
      break;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A device being written is left only when the operator says so; the update record then
  // tells the session as interrupted, and the operator is told to program the device again.
  if (UpdateUnderway()) {
    if (QMessageBox::question(
            this, QStringLiteral("KORVEL"),
            QStringLiteral("An update is running. Stop it? The device will not be updated."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      event->ignore();
      return;
    }
    if (updateStop != nullptr) updateStop();
    const char* told = StoppedUpdateLine();
    QMessageBox::information(this, QStringLiteral("KORVEL"),
                             QString::fromLatin1(told != nullptr ? told : kUpdateInterruptedLine));
  }
  // Closing the window ends the program even while a box of its own is open: every event
  // loop of the interface thread leaves, and the worker is not asked.
  event->accept();
  QCoreApplication::exit(0);
}

void MainWindow::MoveBy(int dx, int dy) {
  move(pos() + QPoint(dx, dy));
}

}  // namespace korvel
