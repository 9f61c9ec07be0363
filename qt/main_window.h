// KORVEL's only window: the logo and the ten status lines below a File and a Help menu.
#pragma once

#include <QMainWindow>
#include <QWidget>

class QKeyEvent;
class QPaintEvent;

namespace korvel {

// The client area below the menu bar. Each paint draws the logo and then the lines as
// the status log holds them at that moment.
class StatusView final : public QWidget {
 public:
  explicit StatusView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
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
  // Marks the whole client area for repainting, the background erased.
  void RepaintStatus();
  StatusView* View() const { return view_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void MoveBy(int dx, int dy);

  StatusView* view_;
};

}  // namespace korvel
