/*
 * Lays out a fixed-size dialog with the icon, version, rights and OK button on the left and the
 * list of firmware images on the right. Positions are given in dialog units, which are turned into
 * pixels from the dialog's own font, so the layout grows with it. The list is filled once, in the
 * constructor, from the catalogue active at that moment; a box already open does not follow later
 * changes.
 */
#include "qt/about_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>

#include "catalogue/catalogue.h"
#include "qt/pictures.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kDialogFontPoints = 8;
constexpr int kIconPixels = 32;

// Dialog units as Windows derives them from the dialog's font: a quarter of the average
// character width across, an eighth of the character height down.
class DialogUnits {
 public:
  // Adding 26, half of the 52 letters, rounds the average width to the nearest pixel: a total of
  // 340 gives 366 / 52 = 7, not 6.
  explicit DialogUnits(const QFontMetrics& metrics)
      : baseX_((metrics.horizontalAdvance(
                    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) +
                26) /
               52),
        baseY_(metrics.height()) {}
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

 private:
  // Rounds to the nearest pixel: with baseX_ at 6, 258 units become (1548 + 2) / 4 = 387.
  int X(int units) const { return (units * baseX_ + 2) / 4; }
  int Y(int units) const { return (units * baseY_ + 4) / 8; }

  int baseX_;
  int baseY_;
};

}  // namespace

AboutBox::AboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      imageList_(new QListWidget(this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)) {
  setWindowTitle(QStringLiteral("About KORVEL"));
  QFont font = QApplication::font();
  font.setPointSize(kDialogFontPoints);
  setFont(font);
  // The units are measured from the font, so its point size has to be set before this.
  const DialogUnits units{QFontMetrics(font)};
  setFixedSize(units.Size(258, 126));

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(kProgramIcon).pixmap(kIconPixels, kIconPixels));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  icon->setGeometry(units.Rect(14, 31, 21, 20));
  auto* version = new QLabel(QStringLiteral("KORVEL, Version 1.2"), this);
  version->setGeometry(units.Rect(42, 31, 75, 8));
  auto* rights = new QLabel(QStringLiteral("Copyright (C) 2026"), this);
  rights->setGeometry(units.Rect(42, 42, 77, 8));
  okButton_->setGeometry(units.Rect(34, 90, 50, 14));
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  auto* heading = new QLabel(QStringLiteral("Firmware update:"), this);
  heading->setGeometry(units.Rect(122, 7, 89, 8));

  imageList_->setGeometry(units.Rect(121, 18, 130, 100));
  imageList_->setSortingEnabled(false);
  imageList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The scroll bar stays in view and is disabled while every entry fits.
  QScrollBar* scrollBar = imageList_->verticalScrollBar();
  connect(scrollBar, &QScrollBar::rangeChanged, scrollBar,
          [scrollBar](int minimum, int maximum) { scrollBar->setEnabled(maximum > minimum); });
  for (const ImageSlot& slot : ActiveCatalogue().slots) {
    if (slot.name == nullptr) continue;
    char entry[kStatusLineSize];
    FormatImageLine(slot, entry, sizeof entry);
    imageList_->addItem(QString::fromLatin1(entry));
  }
  // The signal reports only later changes of the range, so the state at opening is set here once.
  scrollBar->setEnabled(scrollBar->maximum() > scrollBar->minimum());

  // At the owner's client area, below its menu bar.
  if (auto* window = qobject_cast<QMainWindow*>(owner); window && window->centralWidget()) {
    // With another kind of owner, or none, the cast gives null and the box is not moved here.
    move(window->centralWidget()->mapToGlobal(QPoint(0, 0)));
  }
  okButton_->setFocus();
}

}  // namespace korvel
