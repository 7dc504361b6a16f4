#pragma once
// Where the program's small windows appear: centred on the main window once it exists,
// else on the screen.
#include <QWidget>

// The main window (set by the main window when it is created; nullptr when it goes).
void SetMainForm(QWidget* mainForm);
QWidget* MainForm();

void CentreOnScreen(QWidget& window);
// On the main window when there is one, else on the screen.
void CentreOnMainForm(QWidget& window);
