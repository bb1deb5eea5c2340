// The Qt widgets behind the form library's classes, for tests that drive them as a user would.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "ui/Vcl.h"

namespace vcl::qt {

QWidget* Widget(const TForm& form);
QWidget* Widget(const TControl& control);
QListWidget* Widget(const TListBox& list);
QPushButton* Widget(const TButton& button);
QLabel* Widget(const TLabel& label);
QLabel* Widget(const TImage& image);
QLineEdit* Widget(const TEdit& edit);
QProgressBar* Widget(const TProgressBar& bar);

}  // namespace vcl::qt
