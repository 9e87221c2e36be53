/*
 * Supplies editor icons by resource id: the pixmap at :/<id>.png, or a coloured rounded badge when
 * that does not load, cached per id in a function-level static hash for the rest of the process.
 */
#include "UI/Editors/UIBase.h"
#include <QHash>
#include <QPainter>

namespace Olvren::UI
{
    namespace
    {
        // A plain badge for an icon whose picture is not among the program's resources.
        QPixmap DrawBadge(int id)
        {
            QPixmap pm(48, 48);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            static const QColor colours[] = {QColor(90, 120, 200), QColor(80, 160, 90), QColor(200, 150, 60),
                                             QColor(220, 200, 70), QColor(150, 100, 190), QColor(90, 170, 180),
                                             QColor(190, 90, 90)};
            // The colour cycles with id modulo 7, so ids 9 and 16 share the third colour.
            p.setBrush(colours[id % 7]);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(4, 4, 40, 40), 8, 8);
            return pm;
        }
    }

    QPixmap UIBase::LoadImage(int id)
    {
        static QHash<int, QPixmap> images;
        auto found = images.find(id);
        if (found != images.end())
            return *found;
        QPixmap pm(QStringLiteral(":/%1.png").arg(id));
        if (pm.isNull())
            pm = DrawBadge(id);
        // Badges are cached too, so a missing resource is looked up only once.
        images.insert(id, pm);
        return pm;
    }
}
