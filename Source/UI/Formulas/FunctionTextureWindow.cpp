/*
 * FunctionTextureWindow holds four channel formulas as Qt properties and fills in a fixed variable
 * list that is shown in the row labels. CreateFunctionTexture2D passes this object to
 * RunFormulaDialog, which builds the window through CreateWindow and, once it is accepted, calls
 * Accept. Accept parses each non-blank channel, requires exactly the variables x and y, and passes
 * the four Expressions to CreateFunctionTexture<2>.
 */
#include "UI/Formulas/FunctionTextureWindow.h"

#include <utility>

#include "UI/Formulas/FormulaWindow.h"
#include "UI/Formulas/FunctionBuilders.h"
#include "UI/Formulas/PropertyAssign.h"
#include "UI/QtString.h"
#include "UI/Windows/Prompt.h"

namespace Olvren::UI
{
    FunctionTextureWindow::FunctionTextureWindow(QObject* parent) : QObject(parent) {}

    // Paramters has no WRITE in its Q_PROPERTY, so this private setter is the only way to change
    // it.
    void FunctionTextureWindow::SetParamters(const QString& v)
    {
        if (Assign(paramters, v))
            emit ParamtersChanged();
    }

    void FunctionTextureWindow::SetExpressionR(const QString& v)
    {
        if (Assign(expressions[0], v))
            emit ExpressionRChanged();
    }

    void FunctionTextureWindow::SetExpressionG(const QString& v)
    {
        if (Assign(expressions[1], v))
            emit ExpressionGChanged();
    }

    void FunctionTextureWindow::SetExpressionB(const QString& v)
    {
        if (Assign(expressions[2], v))
            emit ExpressionBChanged();
    }

    void FunctionTextureWindow::SetExpressionA(const QString& v)
    {
        if (Assign(expressions[3], v))
            emit ExpressionAChanged();
    }

    FormulaWindow* FunctionTextureWindow::CreateWindow(QWidget* owner)
    {
        // This must run before the rows are added, because each label concatenates paramters; the
        // labels read "R(x,y)=" and so on.
        SetParamters(QStringLiteral("(x,y)"));
        auto* window = new FormulaWindow(owner, QStringLiteral("过程纹理"), QSize(320, 200), 30);
        const char* channels[4] = {"R", "G", "B", "A"};
        const char* properties[4] = {"ExpressionR", "ExpressionG", "ExpressionB", "ExpressionA"};
        for (int i = 0; i < 4; ++i)
            window->AddRow(QString::fromLatin1(channels[i]) + paramters + QStringLiteral("="), this, properties[i]);
        return window;
    }

    Ptr<Scenes::FunctionTexture<2>, 1> FunctionTextureWindow::Accept(QWidget* owner)
    {
        // A default Expression is empty, so a skipped channel reaches the texture as empty and
        // takes its default there.
        Expression channels[4];
        for (int i = 0; i < 4; ++i)
        {
            // A blank channel stays empty and takes its default.
            if (expressions[i].trimmed().isEmpty())
                continue;
            ExpressionError error;
            channels[i] = Expression::Parse(ToOlvrenString(expressions[i]), &error);
            // A channel that uses only x, or any other variables than exactly x and y, is refused.
            // The first refused channel shows its prompt and no texture is made.
            if (!CheckExpression(2, channels[i], error, owner))
                return {};
        }
        return CreateFunctionTexture<2>(std::move(channels[0]), std::move(channels[1]), std::move(channels[2]), std::move(channels[3]));
    }

    Ptr<Scenes::FunctionTexture<2>, 1> FunctionTextureWindow::CreateFunctionTexture2D(QWidget* owner)
    {
        // The window is built and deleted within this call, and a cancel gives an empty pointer.
        return RunFormulaDialog(*this, owner);
    }
}
