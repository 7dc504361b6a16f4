// The libraries of windows and controls: Qt Gui and Widgets on top of the shared headers.
#pragma once

#include "cmake/pch/PchCore.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
