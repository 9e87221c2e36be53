/*
 * These builders turn parsed formulas into scene objects: a triangle mesh sampled from z = f(x,
 * y), a two-dimensional texture and a density volume, each of which evaluates compiled formulas.
 * Each surface check returns a FormulaProblem instead of throwing, and an empty problem means the
 * input passed. The surface builder first checks the formula, then its variable count, then the
 * grid, and only after that allocates and samples. The expression checks serve the texture and
 * volume dialogs, which call them before they create anything.
 */
#include "UI/Formulas/FunctionBuilders.h"

#include <cmath>
#include <exception>
#include <new>
#include <vector>

#include "Core/Collections/Array.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "UI/QtString.h"
#include "UI/Windows/Prompt.h"

namespace Olvren::UI
{
    namespace
    {
        const QString Hint = QStringLiteral("提示");

        // A match needs a single character equal to lower or to its ASCII capital, so for u'x' it
        // accepts "x" or "X". The subtraction holds only for lowercase ASCII letters.
        bool SameNameIgnoringCase(const String& name, char16_t lower)
        {
            if (name.Length() != 1)
                return false;
            const char16_t c = name.Buffer()[0];
            return c == lower || c == lower - (u'a' - u'A');
        }

        bool ValidRange(float min, float max)
        {
            // Reversed ranges (min > max) pass. Ranges whose span overflows fail: -3e38 to 3e38
            // has a span of about 6e38, which is infinite as a float.
            return std::isfinite(min) && std::isfinite(max) && min != max && std::isfinite(max - min);
        }

        float FiniteOrZero(double v)
        {
            // The value is narrowed before the test, so a double beyond float range becomes
            // infinite and then 0, as NaN does.
            const float f = static_cast<float>(v);
            return std::isfinite(f) ? f : 0.0f;
        }
    }

    FormulaProblem CheckSurfaceGrid(const SurfaceGrid& grid)
    {
        // A zero count would also divide by zero when the step dx or dy is computed.
        if (grid.XGrid == 0 || grid.YGrid == 0)
            return {QStringLiteral("X网格数和Y网格数必须大于0！"), Hint};
        // Each factor is checked first, so the product cannot overflow.
        const int64_t columns = int64_t(grid.XGrid) + 1, rows = int64_t(grid.YGrid) + 1;
        // The limit itself is allowed: XGrid = YGrid = 4095 gives 4096 × 4096 = 2^24 vertices.
        // With 4096 × 4095 cells the product exceeds it and is refused.
        if (columns > MaxSurfaceVertices || rows > MaxSurfaceVertices || columns * rows > MaxSurfaceVertices)
            return {QStringLiteral("网格过大：顶点数不能超过%1！").arg(MaxSurfaceVertices), Hint};
        if (!ValidRange(grid.XMin, grid.XMax))
            return {QStringLiteral("X的范围无效：最小值和最大值必须是不同的有限数！"), Hint};
        if (!ValidRange(grid.YMin, grid.YMax))
            return {QStringLiteral("Y的范围无效：最小值和最大值必须是不同的有限数！"), Hint};
        return {};
    }

    FormulaProblem CheckVolumeBox(const Math::Vector& min, const Math::Vector& max)
    {
        const char16_t* axes[3] = {u"X", u"Y", u"Z"};
        // The axes are checked in X, Y, Z order, and only the first bad axis is reported.
        for (int i = 0; i < 3; ++i)
            if (!ValidRange(min[i], max[i]))
                return {QString::fromUtf16(axes[i]) + QStringLiteral("的范围无效：最小值和最大值必须是不同的有限数！"), Hint};
        return {};
    }

    Ptr<Scenes::Model, 1> BuildFunctionSurface(const Expression& formula, const SurfaceGrid& grid, FormulaProblem* problem)
    {
        FormulaProblem local;
        // With a null problem the result goes to a local, so callers may skip the reason.
        // Resetting it first keeps a stale problem from surviving a success.
        FormulaProblem& out = problem ? *problem : local;
        out = {};
        // An empty Expression, as a failed parse yields, is refused here.
        if (!formula)
        {
            out = {QStringLiteral("分析表达式失败"), Hint};
            return {};
        }
        const Collections::Array<String> names = formula.Paramters();
        if (names.Count() > 2)
        {
            out = {QStringLiteral("表达式参数过多"), Hint};
            return {};
        }
        // The assignment stores the grid check's result in out; a non-empty result stops the build
        // with that reason.
        if ((out = CheckSurfaceGrid(grid)))
            return {};

        enum class Form
        {
            Constant,
            OfX,
            OfY,
            OfXY,
        };
        Form form = Form::OfXY;
        if (names.Count() == 0)
            form = Form::Constant;
        else if (names.Count() == 1)
            form = SameNameIgnoringCase(names[0], u'x') ? Form::OfX : Form::OfY;

        const uint32_t xGrid = grid.XGrid, yGrid = grid.YGrid;
        // Example: XMin = -1, XMax = 1 and XGrid = 10 give dx = 0.2, so i runs over 11 samples
        // from -1 to 1, up to rounding.
        const float dx = (grid.XMax - grid.XMin) / static_cast<float>(xGrid);
        const float dy = (grid.YMax - grid.YMin) / static_cast<float>(yGrid);
        const float xSpan = grid.XMax - grid.XMin, ySpan = grid.YMax - grid.YMin;
        // Here columns means the number of j samples in each i row (YGrid + 1), and the vertex for
        // (i, j) sits at i * columns + j. CheckSurfaceGrid has already capped the count, so it
        // fits in int32.
        const int32_t columns = static_cast<int32_t>(yGrid) + 1;
        const int32_t vertexCount = static_cast<int32_t>((int64_t(xGrid) + 1) * columns);

        try
        {
            Collections::Array<Scenes::Vertex> vertices(vertexCount);
            // A vertex with a non-finite z is still stored but flagged, so the triangle pass can
            // leave a hole around it.
            std::vector<bool> bad(static_cast<size_t>(vertexCount), false);
            for (uint32_t i = 0; i <= xGrid; ++i)
                for (uint32_t j = 0; j <= yGrid; ++j)
                {
                    const float x = grid.XMin + static_cast<float>(i) * dx;
                    const float y = grid.YMin + static_cast<float>(j) * dy;
                    double values[2] = {x, y};
                    double v;
                    switch (form)
                    {
                    case Form::Constant:
                        v = formula.Evaluate(nullptr, 0);
                        break;
                    case Form::OfX:
                        v = formula.Evaluate(values, 1);
                        break;
                    case Form::OfY:
                        // OfY skips the first slot so the single variable gets y.
                        v = formula.Evaluate(values + 1, 1);
                        break;
                    default:
                        v = formula.Evaluate(values, 2);
                        break;
                    }
                    const float z = static_cast<float>(v);
                    const int32_t index = static_cast<int32_t>(i) * columns + static_cast<int32_t>(j);
                    if (!std::isfinite(z))
                        bad[static_cast<size_t>(index)] = true;
                    // The texture coordinate is the position normalised over the ranges, from 0 at
                    // the minimum to 1 at the maximum. It keeps that form for reversed ranges,
                    // whose spans are negative.
                    vertices[index] = Scenes::Vertex(Math::Vector(x, y, z), Math::Vector(), Math::Vector(),
                                                     Math::Vector2((x - grid.XMin) / xSpan, (y - grid.YMin) / ySpan));
                }

            Collections::List<Scenes::Index> triangles;
            // Each cell has corners v, v + 1, v + columns and across, and is split along the
            // diagonal from v to across. With columns = 11 the first cell gives {0, 12, 1} and {0,
            // 11, 12}. A bad diagonal corner drops both triangles, while a bad side corner drops
            // only the triangle that uses it.
            for (int32_t i = 0; i < static_cast<int32_t>(xGrid); ++i)
                for (int32_t j = 0; j < static_cast<int32_t>(yGrid); ++j)
                {
                    const int32_t v = i * columns + j;
                    const int32_t across = v + columns + 1;
                    if (bad[size_t(v)] || bad[size_t(across)])
                        continue;
                    if (!bad[size_t(v + 1)])
                        triangles.Add(Scenes::Index{v, across, v + 1});
                    if (!bad[size_t(v + columns)])
                        triangles.Add(Scenes::Index{v, v + columns, across});
                }

            Ptr<Scenes::Mesh, 1> mesh(new Scenes::Mesh(std::move(vertices), triangles.MoveTo()));
            mesh->Patch(Scenes::MESH_PATCH_ALL);
            Ptr<Scenes::Model, 1> model(new Scenes::Model());
            model->mesh = mesh;
            model->Smooth = true;
            model->material = Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial());
            return model;
        }
        catch (const std::bad_alloc&)
        {
            // The buffers are sized before any sampling, so a grid near the vertex limit can fail
            // here even after passing CheckSurfaceGrid.
            out = {QStringLiteral("内存不足，无法生成网格！"), Hint};
        }
        catch (const std::exception& e)
        {
            // Any other exception becomes the text. When what() is empty the problem stays empty,
            // and Function::Accept then shows its own fallback.
            out = {QString::fromUtf8(e.what()), Hint};
        }
        return {};
    }

    Ptr<Scenes::Model, 1> BuildFunctionSurface(const String& formula, const SurfaceGrid& grid, FormulaProblem* problem)
    {
        try
        {
            // A parse that returns an empty Expression is refused by the other overload. A parse
            // that throws is caught below, silently when problem is null.
            return BuildFunctionSurface(Expression::Parse(formula, nullptr), grid, problem);
        }
        catch (const std::exception& e)
        {
            if (problem)
                *problem = {QString::fromUtf8(e.what()), Hint};
        }
        return {};
    }

    FormulaProblem ExpressionProblem(int n, const Expression& e, const ExpressionError& error)
    {
        // A failed parse reports the parser's message followed by the error position.
        if (!e)
            return {ToQString(error.message) + QStringLiteral("\r\n位置：") + QString::number(error.position), QStringLiteral("分析表达式失败")};
        const Collections::Array<String> names = e.Paramters();
        const char16_t expected[3] = {u'x', u'y', u'z'};
        // The names are matched by position against x, y, z. So for n = 3 a formula using only x
        // and y is refused, as is any n outside 1 to 3. The message names only the two-variable
        // and three-variable cases.
        bool matches = names.Count() == n && n >= 1 && n <= 3;
        for (int i = 0; matches && i < n; ++i)
            matches = SameNameIgnoringCase(names[i], expected[i]);
        if (matches)
            return {};
        return {QStringLiteral("表达式必须含有") + (n == 3 ? QStringLiteral("x、y、z三") : QStringLiteral("x、y两")) + QStringLiteral("个参数！"), Hint};
    }

    bool CheckExpression(int n, const Expression& e, const ExpressionError& error, QWidget* owner)
    {
        const FormulaProblem problem = ExpressionProblem(n, e, error);
        if (!problem)
            return true;
        ShowPrompt(owner, problem.text, problem.caption, PromptIcon::Error);
        return false;
    }

    template <>
    Ptr<Scenes::FunctionTexture<2>, 1> CreateFunctionTexture<2>(Expression&& r, Expression&& g, Expression&& b, Expression&& a)
    {
        // The callable holds only the compiled formulas, which render rows call concurrently.
        auto channels = [r = std::move(r), g = std::move(g), b = std::move(b), a = std::move(a)](const float (&p)[2]) {
            const double values[2] = {p[0], p[1]};
            // The texture coordinate p is passed as (x, y). An empty channel returns its default
            // without evaluating.
            auto channel = [&values](const Expression& e, float empty) { return e ? FiniteOrZero(e.Evaluate(values, 2)) : empty; };
            return Scenes::Pixel(channel(r, 0.0f), channel(g, 0.0f), channel(b, 0.0f), channel(a, 1.0f));
        };
        return Ptr<Scenes::FunctionTexture<2>, 1>(new Scenes::FunctionTexture<2>(Scenes::FunctionTexture<2>::Function(std::move(channels))));
    }

    Ptr<Scenes::Volume, 1> CreateDensityVolume(Expression&& density, const Scenes::BoundingBox& box)
    {
        Ptr<Scenes::Texture3DVolume, 1> volume(new Scenes::Texture3DVolume());
        volume->bounds = box;
        auto field = [density = std::move(density), box](const float (&p)[3]) {
            const Math::Vector size = box.Size();
            // p is scaled by box.Size() and offset by box.min. For a box from -1 to 1 with a size
            // of 2, p = 0.5 maps to 0.
            const double values[3] = {box.min.x + p[0] * size.x, box.min.y + p[1] * size.y, box.min.z + p[2] * size.z};
            const float d = FiniteOrZero(density.Evaluate(values, 3));
            return Scenes::Pixel(d, d, d, 1.0f);
        };
        volume->texture = Ptr<Scenes::Texture<3>, 1>(new Scenes::FunctionTexture<3>(Scenes::FunctionTexture<3>::Function(std::move(field))));
        // All three coefficients are 1, and g = 0 makes the phase isotropic.
        volume->absorption = Scenes::Color(1, 1, 1);
        volume->scattering = Scenes::Color(1, 1, 1);
        volume->emission = Scenes::Color(1, 1, 1);
        volume->g = 0.0f;
        return Ptr<Scenes::Volume, 1>(volume);
    }
}
