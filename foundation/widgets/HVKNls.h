#pragma once
// The language unit's one routine that works on a control.
#include <QWidget>

// Shapes the panel as a rectangle of its present size with rounded corners (corner width
// and height both cornerSize) and repaints it. The shape keeps that size.
void SetRoundedPanel(QWidget& panel, int cornerSize);
