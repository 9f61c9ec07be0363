// KORVEL's only window: the logo and the ten status lines below a File and a Help menu, and
// under the lines a bar while a device is programmed.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QWidget>

class QKeyEvent;
class QPaintEvent;
class QProgressBar;
class QResizeEvent;

namespace korvel {

// What the bar shows of a programming run; nothing while no device is being programmed.
struct ProgressShown {
  bool shown = false;
  int percent = 0;
  QString timeLeft;  // "about 0:31 left", "finishing" or empty, as the terminal says it
};

// The client area below the menu bar. Each paint draws the logo and then the lines as
// the status log holds them at that moment. The bar sits under the tenth line, across the
// area; on an area too short for it there, it rises to stay whole above the bottom edge.
class StatusView final : public QWidget {
 public:
  explicit StatusView(QWidget* parent = nullptr);

  void ShowProgress(const ProgressShown& progress);
  QProgressBar* Bar() const { return bar_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceBar();

  QProgressBar* bar_;
};

// How the window stops the update in progress before it closes: the adapter closed and the
// worker held once it has told the record of its session. None (the start): the window
// only closes.
void SetUpdateStop(void (*stop)());

class MainWindow final : public QMainWindow {
 public:
  MainWindow();

  // Menu commands by their resource numbers: 104 About, 105 Exit; others are ignored.
  void Command(int command);
  // Marks the whole client area for repainting, the background erased, and shows `progress`
  // on the bar.
  void RepaintStatus(const ProgressShown& progress);
  StatusView* View() const { return view_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void MoveBy(int dx, int dy);

  StatusView* view_;
};

}  // namespace korvel
