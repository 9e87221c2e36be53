/*
 * Checks the formula builders without any dialog. BuildFunctionSurface turns a z = f(x, y) formula
 * and a SurfaceGrid into a meshed model or a FormulaProblem. ExpressionProblem checks a parsed
 * expression for the required variable count. CreateFunctionTexture builds a four-channel texture
 * from per-channel expressions, and CreateDensityVolume wraps a formula in a textured volume. The
 * Surface and At helpers convert a QString formula and sample a 2D texture at one point.
 */
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <QtTest>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "UI/Formulas/FunctionBuilders.h"
#include "UI/QtString.h"

using namespace Olvren;
using namespace Olvren::UI;

namespace
{
    Ptr<Scenes::Model, 1> Surface(const QString& formula, const SurfaceGrid& grid = {}, FormulaProblem* problem = nullptr)
    {
        return BuildFunctionSurface(ToOlvrenString(formula), grid, problem);
    }

    Expression Parse(const char16_t* text)
    {
        return Expression::Parse(String(text), nullptr);
    }

    Scenes::Pixel At(const Scenes::Texture<2>& texture, float x, float y)
    {
        Scenes::Pixel p;
        const float q[2] = {x, y};
        texture.Evaluate(p, q, 0);
        return p;
    }
}

class FunctionBuildersTest : public QObject
{
    Q_OBJECT

private slots:
    void ProductOnTheDefaultGrid()
    {
        Ptr<Scenes::Model, 1> model = Surface(QStringLiteral("x*y"));
        QVERIFY(model);
        const Scenes::Mesh& mesh = *model->mesh;
        // The default grid is 10 × 10 cells over −1 to 1, which gives 11 × 11 = 121 vertices and
        // 10 × 10 × 2 = 200 triangles.
        QCOMPARE(mesh.VertexCount(), 121);
        QCOMPARE(mesh.TriangleCount(), 200);
        QVERIFY(model->Smooth);
        QVERIFY(dynamic_cast<Reflection::GenericMaterial*>(model->material.Get()));
        const Scenes::BoundingBox& box = mesh.GetBoundingBox();
        QCOMPARE(box.min.x, -1.0f);
        QCOMPARE(box.max.x, 1.0f);
        QCOMPARE(box.min.y, -1.0f);
        QCOMPARE(box.max.y, 1.0f);
        // Vertex i·11 + j sits at (−1 + 0.2i, −1 + 0.2j) with z = xy and texture coordinates across the range.
        const Scenes::Vertex& v = mesh.GetVertexBuffer()[3 * 11 + 7];
        QVERIFY(std::fabs(v.position.x - (-0.4f)) < 1e-6f);
        QVERIFY(std::fabs(v.position.y - 0.4f) < 1e-6f);
        QVERIFY(std::fabs(v.position.z - v.position.x * v.position.y) < 1e-6f);
        QVERIFY(std::fabs(v.texcoord.x - 0.3f) < 1e-6f && std::fabs(v.texcoord.y - 0.7f) < 1e-6f);
        // Normals were computed: a unit normal tilted against the slope.
        QVERIFY(std::fabs(v.normal.Length() - 1.0f) < 1e-4f);
    }

    void TrianglesFacePlusZ()
    {
        Ptr<Scenes::Model, 1> model = Surface(QStringLiteral("0"));
        QVERIFY(model);
        const Scenes::Mesh& mesh = *model->mesh;
        for (const Scenes::Index& t : mesh.GetTriangleBuffer())
        {
            const Math::Vector a = mesh.GetVertexBuffer()[t.v0].position;
            const Math::Vector b = mesh.GetVertexBuffer()[t.v1].position;
            const Math::Vector c = mesh.GetVertexBuffer()[t.v2].position;
            // The z component of (b − a) × (c − a) is positive only when a, b, c run
            // counterclockwise seen from +Z.
            const float z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
            QVERIFY(z > 0);
        }
        // On the flat z = 0 surface the normal points along +Z.
        QVERIFY(mesh.GetVertexBuffer()[0].normal.z > 0.99f);
    }

    void HolesWhereTheFormulaIsNotFinite()
    {
        SurfaceGrid grid;
        grid.XGrid = 4;
        Ptr<Scenes::Model, 1> model = Surface(QStringLiteral("1/x"), grid);
        QVERIFY(model);
        const Scenes::Mesh& mesh = *model->mesh;
        // XGrid 4 puts x at −1, −0.5, 0, 0.5 and 1, giving 5 × 11 = 55 vertices. The 11 at x = 0
        // are infinite. The 2 × 10 × 2 = 40 triangles touching that column are dropped from 80,
        // leaving 40.
        QCOMPARE(mesh.VertexCount(), 55);
        QCOMPARE(mesh.TriangleCount(), 40);
        int bad = 0;
        for (const Scenes::Vertex& v : mesh.GetVertexBuffer())
            bad += !std::isfinite(v.position.z);
        QCOMPARE(bad, 11);
        for (const Scenes::Index& t : mesh.GetTriangleBuffer())
            for (int k = 0; k < 3; ++k)
                QVERIFY(std::isfinite(mesh.GetVertexBuffer()[t[k]].position.z));
        // The bounds cover only what the triangles use.
        QVERIFY(std::isfinite(mesh.GetBoundingBox().max.z));
    }

    void CallFormFollowsTheVariables()
    {
        struct Case
        {
            const char* formula;
            double (*expected)(double x, double y);
        };
        // The expectations show the mapping: a lone variable other than x reads as y, case is
        // ignored, and in b − a the variable a takes x and b takes y.
        const Case cases[] = {
            {"y", [](double, double y) { return y; }},
            {"t", [](double, double y) { return y; }},
            {"x", [](double x, double) { return x; }},
            {"X*2", [](double x, double) { return 2 * x; }},
            {"3", [](double, double) { return 3.0; }},
            {"x-y", [](double x, double y) { return x - y; }},
            {"b-a", [](double x, double y) { return y - x; }},
        };
        for (const Case& c : cases)
        {
            FormulaProblem problem;
            Ptr<Scenes::Model, 1> model = Surface(QString::fromLatin1(c.formula), {}, &problem);
            QVERIFY2(model, c.formula);
            QVERIFY(!problem);
            for (const Scenes::Vertex& v : model->mesh->GetVertexBuffer())
                QVERIFY2(std::fabs(v.position.z - float(c.expected(v.position.x, v.position.y))) < 1e-6f, c.formula);
        }
    }

    void RefusedFormulasAndGrids()
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        struct Case
        {
            const char* formula;
            SurfaceGrid grid;
            const char* message;
        };
        // 4096 × 4096 cells need 4097² = 16785409 vertices, over the 16777216 limit. 4294967295 is
        // the largest 32-bit unsigned value, where adding one for the vertex count would wrap to
        // 0, and it must still be refused. −3e38 and 3e38 are finite, but their span of 6e38
        // exceeds the float maximum of about 3.4e38, and that range is refused too.
        const Case cases[] = {
            {"x+y+z", {}, "表达式参数过多"},
            {"", {}, "分析表达式失败"},
            {"x+", {}, "分析表达式失败"},
            {"x*y", {0, 10, -1, 1, -1, 1}, "X网格数和Y网格数必须大于0！"},
            {"x*y", {10, 0, -1, 1, -1, 1}, "X网格数和Y网格数必须大于0！"},
            {"x*y", {4096, 4096, -1, 1, -1, 1}, "网格过大：顶点数不能超过16777216！"},
            {"x*y", {4294967295u, 4294967295u, -1, 1, -1, 1}, "网格过大：顶点数不能超过16777216！"},
            {"x*y", {10, 10, 1, 1, -1, 1}, "X的范围无效：最小值和最大值必须是不同的有限数！"},
            {"x*y", {10, 10, -1, 1, 2, 2}, "Y的范围无效：最小值和最大值必须是不同的有限数！"},
            {"x*y", {10, 10, nan, 1, -1, 1}, "X的范围无效：最小值和最大值必须是不同的有限数！"},
            {"x*y", {10, 10, -1, inf, -1, 1}, "X的范围无效：最小值和最大值必须是不同的有限数！"},
            {"x*y", {10, 10, -1, 1, -3e38f, 3e38f}, "Y的范围无效：最小值和最大值必须是不同的有限数！"},
        };
        for (const Case& c : cases)
        {
            FormulaProblem problem;
            QVERIFY2(!Surface(QString::fromUtf8(c.formula), c.grid, &problem), c.formula);
            QCOMPARE(problem.text, QString::fromUtf8(c.message));
            QCOMPARE(problem.caption, QStringLiteral("提示"));
        }
        // The largest grid passes the check; a reversed range is a mirrored surface.
        QVERIFY(!CheckSurfaceGrid({4095, 4095, -1, 1, -1, 1}));
        QVERIFY(Surface(QStringLiteral("x"), {3, 3, 1, -1, -1, 1}));
    }

    void ExpressionChecks()
    {
        struct Case
        {
            int n;
            const char16_t* formula;
            const char* text;
            const char* caption;
        };
        // For two channels the variables must be exactly x and y, in any order or case. A
        // constant, one variable, an extra z, or t in place of y are all refused.
        const Case cases[] = {
            {2, u"x*y", "", ""},
            {2, u"y*x", "", ""},
            {2, u"X*Y", "", ""},
            {2, u"0.5", "表达式必须含有x、y两个参数！", "提示"},
            {2, u"x", "表达式必须含有x、y两个参数！", "提示"},
            {2, u"x*Y*z", "表达式必须含有x、y两个参数！", "提示"},
            {2, u"x*t", "表达式必须含有x、y两个参数！", "提示"},
            {3, u"x*y*z", "", ""},
            {3, u"x*y", "表达式必须含有x、y、z三个参数！", "提示"},
        };
        for (const Case& c : cases)
        {
            ExpressionError error;
            const Expression e = Expression::Parse(String(c.formula), &error);
            const FormulaProblem problem = ExpressionProblem(c.n, e, error);
            QCOMPARE(problem.text, QString::fromUtf8(c.text));
            QCOMPARE(problem.caption, QString::fromUtf8(c.caption));
        }
        ExpressionError error;
        // The unclosed parenthesis fails to parse. The caption names the failure, and the text is
        // the parser message, CRLF, a position label and the error position.
        const Expression broken = Expression::Parse(u"x*(y"_s, &error);
        const FormulaProblem problem = ExpressionProblem(2, broken, error);
        QCOMPARE(problem.caption, QStringLiteral("分析表达式失败"));
        QCOMPARE(problem.text, ToQString(error.message) + QStringLiteral("\r\n位置：") + QString::number(error.position));
        QVERIFY(!error.message.IsEmpty());
    }

    void TextureChannels()
    {
        Ptr<Scenes::FunctionTexture<2>, 1> texture = CreateFunctionTexture<2>(Parse(u"x*y"), Expression(), Expression(), Expression());
        QVERIFY(texture);
        // Red is 0.5 × 0.25 = 0.125; empty expressions give 0 for the colour channels and 1 for
        // alpha.
        const Scenes::Pixel p = At(*texture, 0.5f, 0.25f);
        QCOMPARE(p.r, 0.125f);
        QCOMPARE(p.g, 0.0f);
        QCOMPARE(p.b, 0.0f);
        QCOMPARE(p.a, 1.0f);
        // Values that are not finite never leave the texture.
        Ptr<Scenes::FunctionTexture<2>, 1> wild = CreateFunctionTexture<2>(Parse(u"1/x+y*0"), Parse(u"sqrt(x-2)+y"), Parse(u"x*y*1e300*1e300"), Parse(u"0/(x*y)"));
        // At (0, 0) red is 1/0, green is sqrt(−2) and alpha is 0/0, and each becomes 0, including
        // alpha, which otherwise defaults to 1. Blue is 0 there because x·y is 0.
        const Scenes::Pixel q = At(*wild, 0.0f, 0.0f);
        QCOMPARE(q.r, 0.0f);
        QCOMPARE(q.g, 0.0f);
        QCOMPARE(q.b, 0.0f);
        QCOMPARE(q.a, 0.0f);
        // At (0.5, 0.5) blue is 0.25 × 1e300 × 1e300, which overflows to infinity, yet it comes
        // out finite.
        QVERIFY(std::isfinite(At(*wild, 0.5f, 0.5f).b));
    }

    void TextureEvaluatesConcurrently()
    {
        Ptr<Scenes::FunctionTexture<2>, 1> texture = CreateFunctionTexture<2>(Parse(u"sin(x*7)*cos(y*3)"), Parse(u"x^2+y"), Parse(u"max(x,y)"), Parse(u"x/(1+y*y)"));
        std::vector<Scenes::Pixel> serial(64 * 64);
        for (int i = 0; i < 64 * 64; ++i)
            serial[size_t(i)] = At(*texture, (i % 64) / 64.0f, (i / 64) / 64.0f);
        // Each thread counts into its own slot, so no counter is shared. Any pixel that differs
        // from the single-threaded reference counts as a mismatch.
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round)
                    for (int i = 0; i < 64 * 64; ++i)
                    {
                        const Scenes::Pixel p = At(*texture, (i % 64) / 64.0f, (i / 64) / 64.0f);
                        const Scenes::Pixel& s = serial[size_t(i)];
                        mismatches[size_t(t)] += p.r != s.r || p.g != s.g || p.b != s.b || p.a != s.a;
                    }
            });
        for (std::thread& t : threads)
            t.join();
        for (int m : mismatches)
            QCOMPARE(m, 0);
    }

    void DensityVolume()
    {
        Ptr<Scenes::Volume, 1> volume = CreateDensityVolume(Parse(u"x*x+y*y+z*z"), Scenes::BoundingBox(Math::Vector(-1, -1, -1), Math::Vector(1, 1, 1)));
        auto* textured = dynamic_cast<Scenes::Texture3DVolume*>(volume.Get());
        QVERIFY(textured);
        // The builder sets absorption, scattering and emission to 1, g to 0 and density to 1.
        QCOMPARE(textured->absorption.r, 1.0f);
        QCOMPARE(textured->scattering.g, 1.0f);
        QCOMPARE(textured->emission.b, 1.0f);
        QCOMPARE(textured->g, 0.0f);
        QCOMPARE(textured->density, 1.0f);
        QCOMPARE(textured->bounds.min.x, -1.0f);
        QCOMPARE(textured->bounds.max.z, 1.0f);
        struct Case
        {
            float p[3];
            float expected;
        };
        // Texture coordinates 0..1 map onto the box −1..1. (0.5, 0.5, 0.5) is the centre, with
        // density 0. (1, 1, 1) gives 1 + 1 + 1 = 3. (0, 0.5, 0.5) is (−1, 0, 0), giving 1.
        const Case cases[] = {{{0.5f, 0.5f, 0.5f}, 0.0f}, {{1, 1, 1}, 3.0f}, {{0, 0.5f, 0.5f}, 1.0f}};
        for (const Case& c : cases)
        {
            Scenes::Pixel d;
            textured->texture->Evaluate(d, c.p, 0);
            QCOMPARE(d.r, c.expected);
            QCOMPARE(d.g, c.expected);
            QCOMPARE(d.a, 1.0f);
        }
        // Densities that are not finite count as none.
        Ptr<Scenes::Volume, 1> wild = CreateDensityVolume(Parse(u"1/(x*y*z)"), Scenes::BoundingBox(Math::Vector(0, 0, 0), Math::Vector(1, 1, 1)));
        Scenes::Pixel d;
        const float origin[3] = {0, 0, 0};
        // With a box of 0..1 the origin maps to (0, 0, 0), where 1/(x·y·z) is infinite, so the
        // density reads 0.
        static_cast<Scenes::Texture3DVolume*>(wild.Get())->texture->Evaluate(d, origin, 0);
        QCOMPARE(d.r, 0.0f);
    }
};

QTEST_MAIN(FunctionBuildersTest)
#include "FunctionBuildersTest.moc"
