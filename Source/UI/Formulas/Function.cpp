/*
 * Function gathers a surface formula and its sampling grid through Qt properties, so the text
 * boxes of a FormulaWindow can read and write them by name. ShowDialog passes this object to
 * RunFormulaDialog, which calls CreateWindow, shows the window modally and, only if it is
 * accepted, calls Accept. Accept hands the text and the grid to BuildFunctionSurface and shows a
 * prompt whenever no model comes back.
 */
#include "UI/Formulas/Function.h"

#include "UI/Formulas/FormulaWindow.h"
#include "UI/Formulas/PropertyAssign.h"
#include "UI/QtString.h"
#include "UI/Windows/Prompt.h"

namespace Olvren::UI
{
    Function::Function(QObject* parent) : QObject(parent) {}

    // The changed signal is emitted only when Assign returns true; every setter below follows this
    // pattern for its own field.
    void Function::SetExpression(const QString& v)
    {
        if (Assign(expression, v))
            emit ExpressionChanged();
    }

    void Function::SetXGrid(uint v)
    {
        if (Assign(grid.XGrid, v))
            emit XGridChanged();
    }

    void Function::SetYGrid(uint v)
    {
        if (Assign(grid.YGrid, v))
            emit YGridChanged();
    }

    void Function::SetXMin(float v)
    {
        if (Assign(grid.XMin, v))
            emit XMinChanged();
    }

    void Function::SetXMax(float v)
    {
        if (Assign(grid.XMax, v))
            emit XMaxChanged();
    }

    void Function::SetYMin(float v)
    {
        if (Assign(grid.YMin, v))
            emit YMinChanged();
    }

    void Function::SetYMax(float v)
    {
        if (Assign(grid.YMax, v))
            emit YMaxChanged();
    }

    FormulaWindow* Function::CreateWindow(QWidget* owner)
    {
        auto* window = new FormulaWindow(owner, QStringLiteral("函数"), QSize(320, 240), 26);
        // The property strings must match the Q_PROPERTY names exactly, because the boxes are
        // bound by name.
        window->AddRow(QStringLiteral("表达式：Z="), this, "Expression");
        window->AddRow(QStringLiteral("X网格数："), this, "XGrid");
        window->AddRow(QStringLiteral("Y网格数："), this, "YGrid");
        window->AddRangeRow(QStringLiteral("X："), this, "XMin", "XMax");
        window->AddRangeRow(QStringLiteral("Y："), this, "YMin", "YMax");
        return window;
    }

    Ptr<Scenes::Model, 1> Function::Accept(QWidget* owner)
    {
        FormulaProblem problem;
        Ptr<Scenes::Model, 1> model = BuildFunctionSurface(ToOlvrenString(expression), grid, &problem);
        // The fallback text and caption cover a failure whose problem text is empty, such as an
        // exception whose what() is empty.
        if (!model)
            ShowPrompt(owner, problem ? problem.text : QStringLiteral("分析表达式失败"), problem ? problem.caption : QStringLiteral("提示"), PromptIcon::Error);
        return model;
    }

    Ptr<Scenes::Model, 1> Function::ShowDialog(QWidget* owner)
    {
        // RunFormulaDialog deletes the window once it returns, so the window lives only for this
        // call.
        return RunFormulaDialog(*this, owner);
    }
}
