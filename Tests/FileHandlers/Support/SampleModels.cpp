/*
 * Builds a set of small model files in a test folder: hand-written OBJ with MTL, PLY and STL text,
 * a glTF quad written both as JSON with a separate binary buffer and as one binary GLB, and the
 * PNG textures they point at. The quad's binary data comes from QuadBuffer, and its byte layout
 * must match the bufferViews offsets and lengths written by QuadJson. After writing,
 * WriteSampleModels reads the OBJ back with Assimp and exports it as text FBX, Collada and 3DS.
 * Those three samples exist only if the library can read the cube and write each format.
 */
#include "Support/SampleModels.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <stdexcept>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace Olvren::ImportTests
{
    namespace
    {
        // Appends n raw bytes in host byte order; resizing before the copy keeps bytes.data()
        // valid for the new region, and n of zero leaves the vector unchanged.
        void Append(Bytes& bytes, const void* data, size_t n)
        {
            const size_t start = bytes.size();
            bytes.resize(start + n);
            std::memcpy(bytes.data() + start, data, n);
        }

        // Appends the object bytes of each value in order. Callers name T explicitly, so literals
        // such as 0 are written as float or uint16_t rather than int.
        template <class T>
        void Append(Bytes& bytes, std::initializer_list<T> values)
        {
            for (T v : values)
                Append(bytes, &v, sizeof v);
        }

        // A unit quad (two triangles, four corners with texture coordinates) and a two-key slide.
        Bytes QuadBuffer()
        {
            // Layout, matching the bufferViews in QuadJson: 12 position floats at 0 (48 bytes), 8
            // texture floats at 48 (32 bytes), 6 indices at 80 (12 bytes), 2 key times at 96 (8
            // bytes), then two translation keys of 3 floats each at 104 (24 bytes). That is 128
            // bytes in all.
            Bytes b;
            Append<float>(b, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
            Append<float>(b, {0, 0, 1, 0, 1, 1, 0, 1});
            // The two trailing zeros pad the index block from 92 to 96 bytes, so the key times
            // that follow start on a four-byte boundary.
            Append<uint16_t>(b, {0, 1, 2, 0, 2, 3, 0, 0});
            Append<float>(b, {0, 2});
            Append<float>(b, {1, 2, 3, 4, 2, 3});
            return b;
        }

        // Returns the quad scene's JSON with buffer spliced in as the only entry of buffers. The
        // same scene then serves the separate-file form, which has a uri, and the GLB form, which
        // gives only byteLength and takes its data from the binary chunk.
        std::string QuadJson(const std::string& buffer)
        {
            return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0, 1, 2]}],
  "nodes": [
    {"name": "quad", "mesh": 0, "translation": [1, 2, 3]},
    {"name": "eye", "camera": 0, "translation": [0, 0, 5]},
    {"name": "lamp", "extensions": {"KHR_lights_punctual": {"light": 0}}}
  ],
  "extensionsUsed": ["KHR_lights_punctual"],
  "extensions": {"KHR_lights_punctual": {"lights": [
    {"name": "lamp", "type": "spot", "color": [1, 1, 1], "intensity": 2, "spot": {"innerConeAngle": 0.3, "outerConeAngle": 0.6}}]}},
  "cameras": [{"type": "perspective", "perspective": {"yfov": 0.8, "aspectRatio": 1, "znear": 0.1, "zfar": 100}}],
  "meshes": [{"name": "quad", "primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
  "materials": [{"name": "glow", "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5, 0.5, 1], "baseColorTexture": {"index": 0}},
                 "emissiveFactor": [1, 0.5, 0.25]}],
  "textures": [{"source": 0}],
  "images": [{"uri": "tex/base.png"}],
  "buffers": [)" + buffer + R"(],
  "bufferViews": [
    {"buffer": 0, "byteOffset": 0, "byteLength": 48},
    {"buffer": 0, "byteOffset": 48, "byteLength": 32},
    {"buffer": 0, "byteOffset": 80, "byteLength": 12},
    {"buffer": 0, "byteOffset": 96, "byteLength": 8},
    {"buffer": 0, "byteOffset": 104, "byteLength": 24}
  ],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
    {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
    {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"},
    {"bufferView": 3, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [2]},
    {"bufferView": 4, "componentType": 5126, "count": 2, "type": "VEC3"}
  ],
  "animations": [{"name": "slide", "channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}],
                  "samplers": [{"input": 3, "output": 4, "interpolation": "LINEAR"}]}]
})";
        }

        // Pads the JSON with spaces and the binary data with zeros to multiples of four. It then
        // writes a 12-byte header (magic, version 2, total length) followed by each chunk as
        // length, type and data. For example, 1001 JSON bytes become 1004 and 128 binary bytes
        // stay 128, so the total is 12 + 8 + 1004 + 8 + 128 = 1160.
        Bytes Glb(std::string json, Bytes bin)
        {
            while (json.size() % 4)
                json += ' ';
            while (bin.size() % 4)
                bin.push_back(0);
            Bytes b;
            const uint32_t total = static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size());
            Append<uint32_t>(b, {0x46546C67u, 2u, total, static_cast<uint32_t>(json.size()), 0x4E4F534Au});
            Append(b, json.data(), json.size());
            Append<uint32_t>(b, {static_cast<uint32_t>(bin.size()), 0x004E4942u});
            Append(b, bin.data(), bin.size());
            return b;
        }

        // Eight corners and four texture coordinates make six quad faces, three using material red
        // and three using glow. Each face corner is a position/texture index pair counted from
        // one.
        const char* CubeObj = R"(mtllib cube.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl red
f 1/1 4/4 3/3 2/2
f 5/1 6/2 7/3 8/4
f 1/1 2/2 6/3 5/4
usemtl glow
f 4/1 8/4 7/3 3/2
f 2/1 3/2 7/3 6/4
f 1/1 5/2 8/3 4/4
)";

        // red has a diffuse texture at tex/diffuse.png, which WriteSampleModels writes; glow is
        // black with an emissive colour.
        const char* CubeMtl = R"(newmtl red
Kd 0.8 0.1 0.1
map_Kd tex/diffuse.png
newmtl glow
Kd 0 0 0
Ke 2 2 2
)";
        // A tetrahedron of four vertices and four triangles; each face row starts with its corner
        // count 3.
        const char* TetraPly = R"(ply
format ascii 1.0
element vertex 4
property float x
property float y
property float z
element face 4
property list uchar int vertex_indices
end_header
0 0 0
1 0 0
0 1 0
0 0 1
3 0 2 1
3 0 1 3
3 0 3 2
3 1 2 3
)";

        // Two triangles in ASCII STL form, each with a stated normal.
        const char* WedgeStl = R"(solid wedge
facet normal 0 0 -1
 outer loop
  vertex 0 0 0
  vertex 0 1 0
  vertex 1 0 0
 endloop
endfacet
facet normal 0 -1 0
 outer loop
  vertex 0 0 0
  vertex 1 0 0
  vertex 0 0 1
 endloop
endfacet
endsolid wedge
)";
    }

    // Writes every sample, then reads the OBJ and exports it in three formats. It throws
    // std::runtime_error when the read or any export fails, so a test stops here instead of
    // finding missing files later.
    void WriteSampleModels(const TempFolder& folder)
    {
        // tex/base.png is written twice. The glTF's image uri resolves next to gltf/quad.gltf,
        // while the GLB at the folder root resolves the same uri to tex/base.png there.
        folder.WriteImage("tex/diffuse.png", 2, 2, Scenes::PixelFormats::RGB, Bytes(12, 200));
        folder.WriteImage("tex/base.png", 1, 1, Scenes::PixelFormats::RGB, {255, 255, 255});
        folder.WriteText("cube.obj", CubeObj);
        folder.WriteText("cube.mtl", CubeMtl);
        folder.WriteBytes("gltf/quad.bin", QuadBuffer());
        // byteLength 128 equals the size of QuadBuffer's output.
        folder.WriteText("gltf/quad.gltf", QuadJson(R"({"uri": "quad.bin", "byteLength": 128})"));
        folder.WriteImage("gltf/tex/base.png", 1, 1, Scenes::PixelFormats::RGB, {255, 255, 255});
        folder.WriteBytes("quad.glb", Glb(QuadJson(R"({"byteLength": 128})"), QuadBuffer()));
        folder.WriteText("tetra.ply", TetraPly);
        folder.WriteText("wedge.stl", WedgeStl);

        Assimp::Importer importer;
        // aiProcess_Triangulate splits each quad face into two triangles before the exports.
        const aiScene* cube = importer.ReadFile(folder.Path("cube.obj"), aiProcess_Triangulate);
        if (!cube)
            throw std::runtime_error("the library cannot read the sample cube");
        // The library reads back its own text FBX; its binary FBX it cannot.
        Assimp::Exporter exporter;
        // Each pair is an exporter format id and an output file name; the first failed export
        // throws, naming the file.
        for (const auto& [format, name] : std::map<std::string, std::string>{
                 {"fbxa", "cube.fbx"}, {"collada", "cube.dae"}, {"3ds", "cube.3ds"}})
        {
            if (exporter.Export(cube, format, folder.Path(name)) != AI_SUCCESS)
                throw std::runtime_error("the library cannot write " + name);
        }
    }

    std::vector<std::string> SampleModelNames()
    {
        return {"cube.obj", "gltf/quad.gltf", "quad.glb", "cube.fbx", "cube.dae", "cube.3ds", "tetra.ply", "wedge.stl"};
    }
}
