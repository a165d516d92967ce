// The framework's standard exception report, in one place: every handler
// that may throw runs through HandleException, Qt's slots below among them,
// and what it throws ends up in one message box.
#include <QCoreApplication>
#include <QMessageBox>
#include <exception>

#include "frm_main_form.h"

void ShowExceptionInAMessageBox(QWidget* owner, const QString& message) {
  QMessageBox::critical(owner, QCoreApplication::applicationName(), message);
}

void Tform_main::HandleException(const std::function<void()>& handler) noexcept {
  QString message;
  try {
    handler();
    return;
  } catch (const std::exception& error) {
    message = QString::fromUtf8(error.what());
  } catch (...) {
    message = QStringLiteral("Unknown exception");
  }
  try {
    seams_.showException(this, message);
  } catch (...) {
    // A report that fails has nowhere left to go; the window goes on.
  }
}

// --- what Qt calls --------------------------------------------------------------

void Tform_main::Label1DblClick() {
  HandleException([this] { Label1DblClick(sender()); });
}
void Tform_main::btn_serial_selecrClick() {
  HandleException([this] { btn_serial_selecrClick(sender()); });
}
void Tform_main::btn_gpsClick() {
  HandleException([this] { btn_gpsClick(sender()); });
}
void Tform_main::btn_gps_stopClick() {
  HandleException([this] { btn_gps_stopClick(sender()); });
}
void Tform_main::btn_time_setClick() {
  HandleException([this] { btn_time_setClick(sender()); });
}
void Tform_main::btn_r_onClick() {
  HandleException([this] { btn_r_onClick(sender()); });
}
void Tform_main::btn_r_offClick() {
  HandleException([this] { btn_r_offClick(sender()); });
}
void Tform_main::BitBtn4Click() {
  HandleException([this] { BitBtn4Click(sender()); });
}
void Tform_main::BitBtn2Click() {
  HandleException([this] { BitBtn2Click(sender()); });
}
void Tform_main::Timer1Timer() {
  HandleException([this] { Timer1Timer(sender()); });
}
void Tform_main::Timer_startTimer() {
  HandleException([this] { Timer_startTimer(sender()); });
}
void Tform_main::Timer_hanyouTimer() {
  HandleException([this] { Timer_hanyouTimer(sender()); });
}
void Tform_main::Timer2Timer() {
  HandleException([this] { Timer2Timer(sender()); });
}
