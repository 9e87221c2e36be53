#pragma once

#include <QObject>
#include <QString>

#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Expression/Expression.h"
#include "Scenes/Media/Volume.h"

class QWidget;

namespace Olvren::UI
{
    class FormulaWindow;

    // The "密度体积区域" dialog: a density d(x, y, z) over a box as a new volume.
    class FunctionVolume : public QObject
    {
        Q_OBJECT
        Q_PROPERTY(QString Expression READ GetExpression WRITE SetExpression NOTIFY ExpressionChanged)
        Q_PROPERTY(float XMin READ GetXMin WRITE SetXMin NOTIFY XMinChanged)
        Q_PROPERTY(float XMax READ GetXMax WRITE SetXMax NOTIFY XMaxChanged)
        Q_PROPERTY(float YMin READ GetYMin WRITE SetYMin NOTIFY YMinChanged)
        Q_PROPERTY(float YMax READ GetYMax WRITE SetYMax NOTIFY YMaxChanged)
        Q_PROPERTY(float ZMin READ GetZMin WRITE SetZMin NOTIFY ZMinChanged)
        Q_PROPERTY(float ZMax READ GetZMax WRITE SetZMax NOTIFY ZMaxChanged)

    public:
        explicit FunctionVolume(QObject* parent = nullptr);

        // Shows the window modally; the new volume, or empty when cancelled or refused (the
        // reason was shown). Never throws.
        Ptr<Scenes::Volume, 1> ShowDialog(QWidget* owner);
        // The window bound to this object, not yet shown.
        FormulaWindow* CreateWindow(QWidget* owner);
        // What accepting does: compiles the density or shows why not.
        Ptr<Scenes::Volume, 1> Accept(QWidget* owner);

        // The volume of density over box: coefficients (1, 1, 1), phase 0.
        static Ptr<Scenes::Volume, 1> Create(Olvren::Expression&& density, const Scenes::BoundingBox& box);

        QString GetExpression() const { return expression; }
        void SetExpression(const QString& v);
        float GetXMin() const noexcept { return min.x; }
        void SetXMin(float v);
        float GetXMax() const noexcept { return max.x; }
        void SetXMax(float v);
        float GetYMin() const noexcept { return min.y; }
        void SetYMin(float v);
        float GetYMax() const noexcept { return max.y; }
        void SetYMax(float v);
        float GetZMin() const noexcept { return min.z; }
        void SetZMin(float v);
        float GetZMax() const noexcept { return max.z; }
        void SetZMax(float v);

    signals:
        void ExpressionChanged();
        void XMinChanged();
        void XMaxChanged();
        void YMinChanged();
        void YMaxChanged();
        void ZMinChanged();
        void ZMaxChanged();

    private:
        QString expression;
        Math::Vector min{-1.0f, -1.0f, -1.0f};
        Math::Vector max{1.0f, 1.0f, 1.0f};
    };
}
