/*
 * Clips a panel to a rounded rectangle; a cornerSize of 20 gives corner radii of 10.
 */
#include "foundation/widgets/HVKNls.h"

#include <QPainterPath>
#include <QRegion>

void SetRoundedPanel(QWidget& panel, int cornerSize) {
  QPainterPath path;
  path.addRoundedRect(QRectF(panel.rect()), cornerSize / 2.0, cornerSize / 2.0);
  panel.setMask(QRegion(path.toFillPolygon().toPolygon()));
  panel.update();
}
