/*
 * Carries requests from the calling thread to the window's thread through Qt's event queue, so
 * queued work waits until that thread handles events. A repaint request first works out the
 * progress figures under the mutex, then queues a paint that reads back the newest ones. Exit is
 * queued without waiting, while a message box holds its caller until it is answered.
 */
#include "qt/qt_hooks.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "adapter/clock.h"
#include "resources/resource_ids.h"
#include "session/programming.h"
#include "status/status_log.h"

namespace korvel {

QtOperatorHooks::QtOperatorHooks(MainWindow& window)
    : window_(window), changes_(statusLog.State()), lastTick_(TickCount()) {}

void QtOperatorHooks::RequestRepaint() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t tick = TickCount();
    // Unsigned subtraction survives a wrap of the 32-bit tick count: from 4294967290 to 10 adds 16
    // ms.
    nowMs_ += static_cast<std::uint32_t>(tick - lastTick_);
    lastTick_ = tick;
    const int percent = ProgressPercent(changes_.Next(statusLog.State()));
    const ProgressTime time = clock_.See(percent, programmingProgress, nowMs_);
    progress_ = percent < 0
                    ? ProgressShown{}
                    : ProgressShown{true, percent, QString::fromStdString(TimeLeftWords(time))};
  }
  if (repaintQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      &window_,
      [this] {
        // Cleared before the figures are read: a request arriving from here on queues another
        // paint, whereas clearing afterwards could lose its update.
        repaintQueued_ = false;
        window_.RepaintStatus(Progress());
      },
      Qt::QueuedConnection);
}

ProgressShown QtOperatorHooks::Progress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void QtOperatorHooks::PostExit() {
  QMetaObject::invokeMethod(
      &window_, [this] { window_.Command(IDM_EXIT); }, Qt::QueuedConnection);
}

MessageBoxAnswer QtOperatorHooks::ShowMessageBox(const char* text, const char* caption,
                                                 MessageBoxKind kind) {
  // A blocking queued call to the caller's own thread would deadlock, so the box runs directly
  // here.
  if (QThread::currentThread() == window_.thread()) {
    return RunMessageBox(&window_, text, caption, kind);
  }
  // Atomic: the semaphore Qt ends the wait with is one ThreadSanitizer does not see.
  std::atomic<MessageBoxAnswer> answer{MessageBoxAnswer::No};
  // Capturing locals by reference works because this call returns only after the lambda has
  // finished.
  QMetaObject::invokeMethod(
      &window_, [&] { answer = RunMessageBox(&window_, text, caption, kind); },
      Qt::BlockingQueuedConnection);
  return answer;
}

MessageBoxAnswer RunMessageBox(QWidget* owner, const char* text, const char* caption,
                               MessageBoxKind kind) {
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromLatin1(caption));
  box.setTextFormat(Qt::PlainText);
  // The texts break their lines Windows-style.
  box.setText(QString::fromLatin1(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  if (kind == MessageBoxKind::Question) {
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter, Esc and closing the box all answer No; Yes has to be chosen.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setIcon(QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Yes:
      return MessageBoxAnswer::Yes;
    case QMessageBox::No:
      return MessageBoxAnswer::No;
    default:
      return MessageBoxAnswer::Ok;
  }
}

}  // namespace korvel
