/*
 * Builds the scenes, meshes and readbacks that effect tests use on a software GPU device. Preview
 * holds the device, its context and a scene manager made from them; PreviewTest::SetUp skips when
 * the device could not be made and otherwise gives the manager a fresh scene. Mesh makers push
 * vertices and index triples into vectors and copy them into a Mesh at the end, while scene
 * helpers hang nodes, models and cameras under a parent. The read helpers turn float, half-float
 * and back-buffer textures into plain arrays, SavePng writes them when a folder is set, and
 * PixelOf maps a world point to its pixel.
 */
#include "Support/EffectScenes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Core/String.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"

namespace Olvren::Viewers::EffectTesting
{
    using Math::Matrix;
    using Math::Vector;
    using Scenes::Vertex;

    Preview::Preview()
    {
        // On failure the constructor returns before building a manager, leaving the reason in
        // error for SetUp to report.
        if (!GPU::CreateDevice(GPU::DriverType::Software, &device, &context, error))
            return;
        manager = new D3D11SceneManager(nullptr, device, context);
    }

    Preview::~Preview()
    {
        // The manager was built from the context and device, so it is deleted before they are
        // released.
        delete manager;
        GPU::SafeRelease(context);
        GPU::SafeRelease(device);
    }

    D3D11SceneViewer* Preview::AddViewer(int width, int height)
    {
        // The manager's new viewer is used as a D3D11SceneViewer and sized before it is returned.
        auto* viewer = static_cast<D3D11SceneViewer*>(manager->AddViewer());
        viewer->Resize(width, height);
        return viewer;
    }

    namespace
    {
        Vertex MakeVertex(const Vector& p, const Vector& n, const Vector& t)
        {
            Vertex v{};
            v.position = p;
            v.normal = n;
            v.tangent = t;
            return v;
        }

        void AddQuad(std::vector<Vertex>& vertices, std::vector<Scenes::Index>& triangles, const Vector corners[4],
                     const Vector& normal)
        {
            // Indices continue from the vertices already listed, so several quads share one mesh;
            // a second quad has base 4 and gives {4,5,6} and {4,6,7}.
            const int32_t base = int32_t(vertices.size());
            // All four vertices share the given normal and a tangent along the first edge, corner
            // 0 to corner 1.
            const Vector tangent = (corners[1] - corners[0]).Normalize();
            for (int i = 0; i < 4; i++)
                vertices.push_back(MakeVertex(corners[i], normal, tangent));
            triangles.push_back(Scenes::Index{base, base + 1, base + 2});
            triangles.push_back(Scenes::Index{base, base + 2, base + 3});
        }

        Ptr<Scenes::Mesh, 1> MakeMesh(const std::vector<Vertex>& vertices, const std::vector<Scenes::Index>& triangles)
        {
            // Copies both vectors element by element into the mesh's own arrays.
            Collections::Array<Vertex> v(int32_t(vertices.size()));
            for (size_t i = 0; i < vertices.size(); i++)
                v[int32_t(i)] = vertices[i];
            Collections::Array<Scenes::Index> t(int32_t(triangles.size()));
            for (size_t i = 0; i < triangles.size(); i++)
                t[int32_t(i)] = triangles[i];
            return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(v), std::move(t)));
        }
    }

    Ptr<Scenes::Mesh, 1> MakeFloor(float s)
    {
        std::vector<Vertex> vertices;
        std::vector<Scenes::Index> triangles;
        // A square of side 2s in the y = 0 plane, centred on the origin, with normal +y.
        const Vector corners[4] = {{-s, 0, -s}, {s, 0, -s}, {s, 0, s}, {-s, 0, s}};
        AddQuad(vertices, triangles, corners, Vector(0, 1, 0));
        return MakeMesh(vertices, triangles);
    }

    Ptr<Scenes::Mesh, 1> MakeBox(const Vector& a, const Vector& b)
    {
        std::vector<Vertex> vertices;
        std::vector<Scenes::Index> triangles;
        // Corners of the six sides of the box spanned by a and b; the normals below point outward
        // when every coordinate of a is below that of b.
        const Vector faces[6][4] = {
            {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}}, // +y
            {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}}, // -y
            {{b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}}, // +x
            {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}}, // -x
            {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}}, // +z
            {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}}, // -z
        };
        const Vector normals[6] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int f = 0; f < 6; f++)
            AddQuad(vertices, triangles, faces[f], normals[f]);
        return MakeMesh(vertices, triangles);
    }

    namespace
    {
        // A grid of (columns + 1) x (rows + 1) vertices from surface(u, v, normal) over [0, 1]^2, two
        // triangles a cell; seams repeat their vertices.
        template <class Surface>
        Ptr<Scenes::Mesh, 1> MakeGrid(int columns, int rows, Surface surface)
        {
            std::vector<Vertex> vertices;
            std::vector<Scenes::Index> triangles;
            for (int j = 0; j <= rows; j++)
            {
                for (int i = 0; i <= columns; i++)
                {
                    Vector n, t;
                    // u and v run from 0 to 1 in steps of 1/columns and 1/rows with both ends
                    // included, so on a closed surface the last column repeats the first.
                    const Vector p = surface(float(i) / float(columns), float(j) / float(rows), n, t);
                    vertices.push_back(MakeVertex(p, n, t));
                }
            }
            for (int j = 0; j < rows; j++)
            {
                for (int i = 0; i < columns; i++)
                {
                    // a and b are a cell's corners in row j, c and d the ones in row j + 1; with 4
                    // columns, cell (1,0) gives a = 1, b = 2, c = 6, d = 7 and triangles (1,2,7)
                    // and (1,7,6).
                    const int32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 1, d = c + 1;
                    triangles.push_back(Scenes::Index{a, b, d});
                    triangles.push_back(Scenes::Index{a, d, c});
                }
            }
            return MakeMesh(vertices, triangles);
        }
    }

    Ptr<Scenes::Mesh, 1> MakeSphere(float radius, int slices, int stacks)
    {
        return MakeGrid(slices, stacks, [&](float u, float v, Vector& n, Vector& t) {
            // u turns phi once around the y axis and v takes theta from the +y pole (v = 0, normal
            // (0,1,0)) to the -y pole; the unit normal scaled by radius is the position.
            const float phi = 2 * float(M_PI) * u, theta = float(M_PI) * v;
            n = Vector(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            // The tangent is the horizontal direction of increasing phi.
            t = Vector(-std::sin(phi), 0, std::cos(phi));
            return n * radius;
        });
    }

    Ptr<Scenes::Mesh, 1> MakeTorus(float ringRadius, float tubeRadius, int segments, int sides)
    {
        return MakeGrid(segments, sides, [&](float u, float v, Vector& n, Vector& t) {
            // The ring lies in the xz plane around y and theta turns round the tube; at u = v = 0
            // the normal is (1,0,0) and the point is (ringRadius + tubeRadius, 0, 0).
            const float phi = 2 * float(M_PI) * u, theta = 2 * float(M_PI) * v;
            const Vector out(std::cos(phi), 0, std::sin(phi));
            n = out * std::cos(theta) + Vector(0, std::sin(theta), 0);
            t = Vector(-std::sin(phi), 0, std::cos(phi));
            return out * ringRadius + n * tubeRadius;
        });
    }

    Ptr<Scenes::TransformObject, 1> AddNode(Scenes::TransformObject* parent, const Vector& position,
                                            const Vector& direction, const Vector& up)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Node"_s));
        // The look-at matrix maps the parent's space into the node's view space, so its inverse is
        // the node's own transform, placing it at position.
        node->transform = Math::Transform(Matrix::CreateLookAt(position, direction, up).Invert());
        parent->AddChild(node);
        return node;
    }

    Scenes::Model* AddModel(Scenes::TransformObject* parent, const Ptr<Scenes::Mesh, 1>& mesh, const Vector& position)
    {
        Ptr<Scenes::TransformObject, 1> node = AddNode(parent, position);
        Ptr<Scenes::Model, 1> model = node->AddComponent<Scenes::Model>();
        model->mesh = mesh;
        // The grey look of a model without a material (grey diffuse, grey lobe of the roughest power), but
        // without its glow: these scenes measure light.
        Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
        material->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color::Gray));
        material->Glossy = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color::Gray));
        material->Roughness = 1.0f;
        model->material = material;
        return model.Get();
    }

    Scenes::Camera* AddCamera(Scenes::TransformObject* parent, const Vector& eye, const Vector& target)
    {
        const Vector direction = target - eye;
        Ptr<Scenes::TransformObject, 1> node =
            AddNode(parent, eye, direction, std::abs(direction.Normalize().y) > 0.99f ? Vector(0, 0, 1) : Vector(0, 1, 0));
        return node->AddComponent<Scenes::Camera>().Get();
    }

    namespace
    {
        float HalfToFloat(uint16_t h)
        {
            // Splits the 16 bits into 1 sign, 5 exponent and 10 mantissa bits.
            const uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
            float value;
            if (exponent == 0)
                value = std::ldexp(float(mantissa), -24);
            else if (exponent == 31)
                value = mantissa ? std::nanf("") : INFINITY;
            else
                value = std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
            return sign ? -value : value;
        }
    }

    std::vector<float> ReadFloatTexture(GPU::DeviceContext* context, GPU::Texture2D* texture, uint32_t subresource)
    {
        std::vector<float> out;
        if (!texture)
            return out;
        const GPU::Texture2DDesc& desc = texture->Desc();
        // Subresources count slice * MipLevels + level, so the remainder is the level; its size
        // halves per level but stays at least 1, so an 8x8 texture at level 2 reads as 2x2.
        const uint32_t mip = subresource % desc.MipLevels;
        const size_t width = std::max(1u, desc.Width >> mip), height = std::max(1u, desc.Height >> mip);
        int channels = 0;
        bool half = false;
        switch (desc.Format)
        {
        case GPU::Format::R32G32B32A32_FLOAT: channels = 4; break;
        case GPU::Format::R32_FLOAT: channels = 1; break;
        case GPU::Format::R16G16B16A16_FLOAT: channels = 4, half = true; break;
        case GPU::Format::R16_FLOAT: channels = 1, half = true; break;
        // Only the four float formats are read; any other format gives an empty result.
        default: return out;
        }
        const size_t size = half ? 2 : 4;
        std::vector<uint8_t> bytes(width * height * channels * size);
        // Rows are asked for tightly packed, width * channels * bytes per channel; a failed read
        // returns an empty vector.
        if (!context->ReadTexture(texture, subresource, bytes.data(), width * channels * size))
            return out;
        // The result always has four floats per texel; one-channel formats fill red and leave the
        // other three at 0.
        out.assign(width * height * 4, 0.0f);
        for (size_t i = 0; i < width * height; i++)
        {
            for (int c = 0; c < channels; c++)
            {
                // Each value is copied out from its byte offset, so no alignment of the byte
                // buffer is assumed.
                const uint8_t* p = bytes.data() + (i * channels + c) * size;
                float v;
                if (half)
                {
                    uint16_t h;
                    std::memcpy(&h, p, 2);
                    v = HalfToFloat(h);
                }
                else
                    std::memcpy(&v, p, 4);
                out[i * 4 + c] = v;
            }
        }
        return out;
    }

    std::vector<uint8_t> ReadBackBuffer(GPU::DeviceContext* context, D3D11SceneViewer* viewer)
    {
        std::vector<uint8_t> out;
        GPU::Texture2D* texture = viewer->GetBackBuffer();
        if (!texture)
            return out;
        const GPU::Texture2DDesc& desc = texture->Desc();
        // Rows are read tightly packed at 4 bytes per texel; a failed read empties the vector.
        out.resize(size_t(desc.Width) * desc.Height * 4);
        if (!context->ReadTexture(texture, 0, out.data(), size_t(desc.Width) * 4))
            out.clear();
        // The back buffer is BGRA.
        if (desc.Format == GPU::Format::B8G8R8A8_UNORM)
        {
            // Swapping bytes 0 and 2 of each texel turns BGRA into RGBA; an emptied vector skips
            // the loop.
            for (size_t i = 0; i + 3 < out.size(); i += 4)
                std::swap(out[i], out[i + 2]);
        }
        return out;
    }

    void SavePng(const std::string& name, const std::vector<uint8_t>& rgba, int width, int height)
    {
        const char* folder = std::getenv("OLVREN_TEST_FRAMES");
        // Does nothing unless OLVREN_TEST_FRAMES names a folder and the buffer holds at least
        // width * height texels.
        if (!folder || !*folder || rgba.size() < size_t(width) * height * 4)
            return;
        // The image is RGB, so alpha is dropped; each byte becomes a value from 0 to 1.
        Scenes::Image image(width, height, Scenes::PixelFormats::RGB, false);
        for (int y = 0; y < height; y++)
        {
            for (int x = 0; x < width; x++)
            {
                const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                image.SetPixel(x, y, Scenes::Pixel(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1));
            }
        }
        // name is a path relative to that folder.
        image.Save(String::FromUtf8(std::string(folder) + "/" + name));
    }

    void PreviewTest::SetUp()
    {
        // GTEST_SKIP returns from SetUp, so no scene is made when the device is missing.
        if (!preview.Ok())
            GTEST_SKIP() << "no software device: " << preview.error;
        scene = Ptr<Scenes::Scene, 1>(new Scenes::Scene());
        preview.manager->SetScene(scene);
    }

    Ptr<Scenes::SkyboxSphere, 1> MakeSphereSky(int width, int height,
                                               const std::function<Scenes::Pixel(int x, int y)>& texel)
    {
        // An RGBF image filled texel by texel from the callback becomes the sky's radiance map at
        // unit intensity.
        Ptr<Scenes::Image, 1> image(new Scenes::Image(width, height, Scenes::PixelFormats::RGBF, false));
        for (int y = 0; y < height; y++)
        {
            for (int x = 0; x < width; x++)
                image->SetPixel(x, y, texel(x, y));
        }
        Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
        sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(image)));
        sky->Intensity = Scenes::Color(1, 1, 1);
        return sky;
    }

    bool PixelOf(const D3D11SceneViewer* viewer, int width, int height, const Math::Vector& p, int& x, int& y)
    {
        // Points are row vectors times view then projection, so each clip coordinate uses one
        // column of the matrix, e.g. x from m11, m21, m31 and m41.
        const Math::Matrix m = viewer->GetView() * viewer->GetProjection();
        const float cx = p.x * m.m11 + p.y * m.m21 + p.z * m.m31 + m.m41;
        const float cy = p.x * m.m12 + p.y * m.m22 + p.z * m.m32 + m.m42;
        const float cw = p.x * m.m14 + p.y * m.m24 + p.z * m.m34 + m.m44;
        // A w of zero or less, or NaN, means the point is not in front of the camera.
        if (!(cw > 0))
            return false;
        // Normalised x from -1 to 1 maps to 0..width and y is negated so +1 lands on row 0; for
        // width 100, x/w = 0 gives column 50.
        x = int(std::floor((cx / cw * 0.5f + 0.5f) * float(width)));
        y = int(std::floor((-cy / cw * 0.5f + 0.5f) * float(height)));
        return x >= 0 && y >= 0 && x < width && y < height;
    }
}
