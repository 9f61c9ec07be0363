// The About box: the program's name, version and rights, and the firmware images it carries.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

namespace korvel {

class AboutBox final : public QDialog {
 public:
  // Placed at the top-left corner of the owner's client area; modal to it.
  explicit AboutBox(QWidget* owner);

  QListWidget* ImageList() const { return imageList_; }
  QPushButton* OkButton() const { return okButton_; }

 private:
  QListWidget* imageList_;
  QPushButton* okButton_;
};

}  // namespace korvel
