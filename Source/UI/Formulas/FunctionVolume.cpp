/*
 * FunctionVolume holds a density formula and a box, given as min and max vectors, as Qt properties
 * for the text boxes of a FormulaWindow. ShowDialog passes this object to RunFormulaDialog, which
 * calls CreateWindow, shows the window and, if it is accepted, calls Accept. Accept first requires
 * the formula to parse with exactly x, y and z, then checks the box. Only then does it build the
 * volume through Create, which forwards to CreateDensityVolume.
 */
#include "UI/Formulas/FunctionVolume.h"

#include <utility>

#include "UI/Formulas/FormulaWindow.h"
#include "UI/Formulas/FunctionBuilders.h"
#include "UI/Formulas/PropertyAssign.h"
#include "UI/QtString.h"
#include "UI/Windows/Prompt.h"

namespace Olvren::UI
{
    FunctionVolume::FunctionVolume(QObject* parent) : QObject(parent) {}

    void FunctionVolume::SetExpression(const QString& v)
    {
        if (Assign(expression, v))
            emit ExpressionChanged();
    }

    void FunctionVolume::SetXMin(float v)
    {
        // Each range setter writes one component of min or max, and emits its signal only when
        // Assign returns true.
        if (Assign(min.x, v))
            emit XMinChanged();
    }

    void FunctionVolume::SetXMax(float v)
    {
        if (Assign(max.x, v))
            emit XMaxChanged();
    }

    void FunctionVolume::SetYMin(float v)
    {
        if (Assign(min.y, v))
            emit YMinChanged();
    }

    void FunctionVolume::SetYMax(float v)
    {
        if (Assign(max.y, v))
            emit YMaxChanged();
    }

    void FunctionVolume::SetZMin(float v)
    {
        if (Assign(min.z, v))
            emit ZMinChanged();
    }

    void FunctionVolume::SetZMax(float v)
    {
        if (Assign(max.z, v))
            emit ZMaxChanged();
    }

    FormulaWindow* FunctionVolume::CreateWindow(QWidget* owner)
    {
        auto* window = new FormulaWindow(owner, QStringLiteral("密度体积区域"), QSize(320, 240), 26);
        // The range rows bind the six component properties by name, so those strings must match
        // the Q_PROPERTY names.
        window->AddRow(QStringLiteral("d(x,y,z)="), this, "Expression");
        window->AddRangeRow(QStringLiteral("X："), this, "XMin", "XMax");
        window->AddRangeRow(QStringLiteral("Y："), this, "YMin", "YMax");
        window->AddRangeRow(QStringLiteral("Z："), this, "ZMin", "ZMax");
        return window;
    }

    Ptr<Scenes::Volume, 1> FunctionVolume::Create(Olvren::Expression&& density, const Scenes::BoundingBox& box)
    {
        // The density is moved into the volume, so the caller's Expression is left moved-from.
        return CreateDensityVolume(std::move(density), box);
    }

    Ptr<Scenes::Volume, 1> FunctionVolume::Accept(QWidget* owner)
    {
        ExpressionError error;
        Olvren::Expression density = Olvren::Expression::Parse(ToOlvrenString(expression), &error);
        // The formula is checked before the box, so a bad formula and a bad box together report
        // only the formula.
        if (!CheckExpression(3, density, error, owner))
            return {};
        if (const FormulaProblem problem = CheckVolumeBox(min, max))
        {
            ShowPrompt(owner, problem.text, problem.caption, PromptIcon::Error);
            return {};
        }
        // Reversed ranges pass CheckVolumeBox and reach BoundingBox unchanged, in the order they
        // were given.
        return Create(std::move(density), Scenes::BoundingBox(min, max));
    }

    Ptr<Scenes::Volume, 1> FunctionVolume::ShowDialog(QWidget* owner)
    {
        // A cancel, a refusal or a caught exception all give an empty pointer here.
        return RunFormulaDialog(*this, owner);
    }
}
