#pragma once

#include <QObject>
#include <QString>

#include "Core/Ptr.h"
#include "Scenes/Textures/FunctionTexture.h"

class QWidget;

namespace Olvren::UI
{
    class FormulaWindow;

    // The "过程纹理" dialog: a texture whose red, green, blue and alpha are formulas of (x, y).
    class FunctionTextureWindow : public QObject
    {
        Q_OBJECT
        Q_PROPERTY(QString Paramters READ GetParamters NOTIFY ParamtersChanged)
        Q_PROPERTY(QString ExpressionR READ GetExpressionR WRITE SetExpressionR NOTIFY ExpressionRChanged)
        Q_PROPERTY(QString ExpressionG READ GetExpressionG WRITE SetExpressionG NOTIFY ExpressionGChanged)
        Q_PROPERTY(QString ExpressionB READ GetExpressionB WRITE SetExpressionB NOTIFY ExpressionBChanged)
        Q_PROPERTY(QString ExpressionA READ GetExpressionA WRITE SetExpressionA NOTIFY ExpressionAChanged)

    public:
        explicit FunctionTextureWindow(QObject* parent = nullptr);

        // Shows the window modally; the new texture, or empty when cancelled or refused (the
        // reason was shown). Never throws.
        Ptr<Scenes::FunctionTexture<2>, 1> CreateFunctionTexture2D(QWidget* owner);
        // The window bound to this object, not yet shown; sets Paramters first.
        FormulaWindow* CreateWindow(QWidget* owner);
        // What accepting does: compiles the four channels or shows why not.
        Ptr<Scenes::FunctionTexture<2>, 1> Accept(QWidget* owner);

        QString GetParamters() const { return paramters; }
        QString GetExpressionR() const { return expressions[0]; }
        void SetExpressionR(const QString& v);
        QString GetExpressionG() const { return expressions[1]; }
        void SetExpressionG(const QString& v);
        QString GetExpressionB() const { return expressions[2]; }
        void SetExpressionB(const QString& v);
        QString GetExpressionA() const { return expressions[3]; }
        void SetExpressionA(const QString& v);

    signals:
        void ParamtersChanged();
        void ExpressionRChanged();
        void ExpressionGChanged();
        void ExpressionBChanged();
        void ExpressionAChanged();

    private:
        void SetParamters(const QString& v);

        QString paramters;
        QString expressions[4];
    };
}
