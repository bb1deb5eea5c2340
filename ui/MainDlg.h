// The main window: the source list that files are dropped on, the header text, the drive list,
// and the buttons that save an image or write it over a card.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "BuildImage.h"
#include "RemovableDrives.h"
#include "Vcl.h"

class QMimeData;

class TMainDlg : public QWidget {
 public:
  using DriveLister = std::function<std::vector<zuv::platform::RemovableVolume>()>;
  using TargetOpener = zuv::TargetOpener;

  // `listDrives` fills the drive list once, when the window is created; the openers are where
  // the save button and the card button write.
  explicit TMainDlg(DriveLister listDrives = DefaultDrives(),
                    TargetOpener openFile = DefaultFileOpener(),
                    TargetOpener openVolume = DefaultVolumeOpener());

  // The components, in the order of the form description.
  vcl::TListBox* SourceList;
  vcl::TButton* Button1;
  vcl::TLabel* Label1;
  vcl::TLabel* Label2;
  vcl::TLabel* Label3;
  vcl::TButton* Button2;
  vcl::TListBox* MMCList;
  vcl::TSaveDialog SaveDialog;
  vcl::TProgressBar* ProgressBar;
  vcl::TLabel* Label4;
  vcl::TLabel* Label5;
  vcl::TLabel* Label6;
  vcl::TEdit* Header;

  void FormCreate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void SourceListKeyPress(char key);
  // Appends the local files and folders of a drop, in the order the drop lists them.
  void FormDropFiles(const QMimeData& drop);

  static DriveLister DefaultDrives();
  static TargetOpener DefaultFileOpener();
  static TargetOpener DefaultVolumeOpener();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildImage(const std::string& target, zuv::BuildMode mode, const TargetOpener& open);

  DriveLister listDrives_;
  TargetOpener openFile_;
  TargetOpener openVolume_;
};

extern TMainDlg* MainDlg;
