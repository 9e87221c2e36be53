#pragma once

#include <cstdint>

#include <QString>

#include "Core/Math/BoundingBox.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Expression/Expression.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Media/Volume.h"
#include "Scenes/Textures/FunctionTexture.h"

class QWidget;

// Scene objects made from formulas: a surface sampled on a grid, a procedural texture and a
// density volume. The dialogs only collect the texts and numbers and show what these report.
namespace Olvren::UI
{
    // The surface's sampling: XGrid × YGrid cells over [XMin, XMax] × [YMin, YMax].
    struct SurfaceGrid
    {
        uint32_t XGrid = 10;
        uint32_t YGrid = 10;
        float XMin = -1.0f;
        float XMax = 1.0f;
        float YMin = -1.0f;
        float YMax = 1.0f;
    };

    // Above this the vertex and triangle buffers would no longer be a sensible size (or fit in
    // their 32-bit counts at all).
    constexpr int64_t MaxSurfaceVertices = int64_t(1) << 24;

    // What went wrong, as the message box shows it; empty text when nothing did.
    struct FormulaProblem
    {
        QString text;
        QString caption;
        explicit operator bool() const noexcept { return !text.isEmpty(); }
    };

    // Refuses grids without cells, grids too large to build, and ranges that are empty or not
    // finite, before anything is sampled.
    FormulaProblem CheckSurfaceGrid(const SurfaceGrid& grid);
    // Refuses boxes whose sides are empty or not finite.
    FormulaProblem CheckVolumeBox(const Math::Vector& min, const Math::Vector& max);

    // The mesh of z = f(x, y) with holes where f is not finite. The call form follows the
    // variables: none, f(); "x" alone, f(x); any other single name, f(y); two, f(x, y) with the
    // first sorted name taking x. More than two are refused.
    Ptr<Scenes::Model, 1> BuildFunctionSurface(const Expression& formula, const SurfaceGrid& grid, FormulaProblem* problem);
    // Parses formula and builds its surface; parse failures become problems, nothing throws.
    Ptr<Scenes::Model, 1> BuildFunctionSurface(const String& formula, const SurfaceGrid& grid, FormulaProblem* problem);

    // Whether e has exactly the n variables x, y (and z for n = 3), case ignored. The problem
    // is a failed parse (caption "分析表达式失败") or the wrong variables ("提示").
    FormulaProblem ExpressionProblem(int n, const Expression& e, const ExpressionError& error);
    // The same check, showing the problem in a message box.
    bool CheckExpression(int n, const Expression& e, const ExpressionError& error, QWidget* owner = nullptr);

    // A texture whose channels are formulas of (x, y); empty formulas give 0 for red, green and
    // blue and 1 for alpha, and values that are not finite give 0.
    template <int N>
    Ptr<Scenes::FunctionTexture<N>, 1> CreateFunctionTexture(Expression&& r, Expression&& g, Expression&& b, Expression&& a);
    template <>
    Ptr<Scenes::FunctionTexture<2>, 1> CreateFunctionTexture<2>(Expression&& r, Expression&& g, Expression&& b, Expression&& a);

    // The density d(x, y, z) over box as a volume that absorbs, scatters and emits (1, 1, 1)
    // times the density, with an isotropic phase. Densities that are not finite count as 0.
    Ptr<Scenes::Volume, 1> CreateDensityVolume(Expression&& density, const Scenes::BoundingBox& box);
}
