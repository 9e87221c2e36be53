#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

#include "Core/Ptr.h"
#include "Scenes/Geometry/Model.h"
#include "UI/Formulas/FunctionBuilders.h"

class QWidget;

namespace Olvren::UI
{
    class FormulaWindow;

    // The "函数" dialog: a surface z = f(x, y) sampled on a grid into a new model.
    class Function : public QObject
    {
        Q_OBJECT
        Q_PROPERTY(QString Expression READ GetExpression WRITE SetExpression NOTIFY ExpressionChanged)
        Q_PROPERTY(uint XGrid READ GetXGrid WRITE SetXGrid NOTIFY XGridChanged)
        Q_PROPERTY(uint YGrid READ GetYGrid WRITE SetYGrid NOTIFY YGridChanged)
        Q_PROPERTY(float XMin READ GetXMin WRITE SetXMin NOTIFY XMinChanged)
        Q_PROPERTY(float XMax READ GetXMax WRITE SetXMax NOTIFY XMaxChanged)
        Q_PROPERTY(float YMin READ GetYMin WRITE SetYMin NOTIFY YMinChanged)
        Q_PROPERTY(float YMax READ GetYMax WRITE SetYMax NOTIFY YMaxChanged)

    public:
        explicit Function(QObject* parent = nullptr);

        // Shows the window modally; the new model, or empty when cancelled or refused (the
        // reason was shown). Never throws.
        Ptr<Scenes::Model, 1> ShowDialog(QWidget* owner);
        // The window bound to this object, not yet shown.
        FormulaWindow* CreateWindow(QWidget* owner);
        // What accepting does: builds the model or shows why not.
        Ptr<Scenes::Model, 1> Accept(QWidget* owner);

        QString GetExpression() const { return expression; }
        void SetExpression(const QString& v);
        uint GetXGrid() const noexcept { return grid.XGrid; }
        void SetXGrid(uint v);
        uint GetYGrid() const noexcept { return grid.YGrid; }
        void SetYGrid(uint v);
        float GetXMin() const noexcept { return grid.XMin; }
        void SetXMin(float v);
        float GetXMax() const noexcept { return grid.XMax; }
        void SetXMax(float v);
        float GetYMin() const noexcept { return grid.YMin; }
        void SetYMin(float v);
        float GetYMax() const noexcept { return grid.YMax; }
        void SetYMax(float v);

        const SurfaceGrid& Grid() const noexcept { return grid; }

    signals:
        void ExpressionChanged();
        void XGridChanged();
        void YGridChanged();
        void XMinChanged();
        void XMaxChanged();
        void YMinChanged();
        void YMaxChanged();

    private:
        QString expression;
        SurfaceGrid grid;
    };
}
