#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct aiScene;
struct aiMesh;

// The scene as the import worker sends it to the program: a format of the program's own, so that
// nothing the worker sends is read by the import library's parsers inside the program.
//
// Little-endian throughout. Counts and lengths are u32, values f32 unless said otherwise. A string
// is its length (at most MaxNameLength) and its bytes. The parts follow each other in this order:
//
//   header     "OSCN", version, scene flags
//   materials  count; per material: property count; per property: key (string), semantic, index,
//              type (1 float, 2 double, 3 string, 4 integer, 5 buffer), data length, data
//   meshes     count; per mesh: name, primitive types, material index, vertex count, face count,
//              channel bits (1 normals, 2 tangents, bit 8 + c texture coordinates c), per
//              coordinate channel its component count (1 to 3); positions, normals, tangents
//              (3 floats per vertex), coordinates (components floats per vertex); per face its
//              index count and indices; bone count; per bone: name, offset matrix (16 floats, row
//              after row), weight count, weights (vertex id, weight); morphing method, morph target
//              count; per target: name, weight, channel bits (1 normals, 2 tangents), positions,
//              normals, tangents
//   nodes      the root first, then depth first: name, matrix, mesh count, mesh indices, child count
//   animations count; per animation: name, duration and ticks per second (f64), channel count;
//              per channel: node name, pre state, post state, position keys (count; time f64, x y
//              z), rotation keys (count; time f64, w x y z), scaling keys (as position keys)
//   lights     count; per light: name, type, position, direction, up, three attenuation factors,
//              diffuse, specular and ambient colours, inner and outer cone angles, size (2 floats)
//   cameras    count; per camera: name, position, up, look-at, horizontal angle, near, far,
//              aspect, orthographic width
//   textures   count; per texture: file name, width, height, format hint (9 bytes), then width
//              bytes when height is 0, else width x height texels of 4 bytes
//   trailer    "DONE"
namespace Olvren::FileHandlers
{
    class LoadBudget;

    // The deepest node tree taken from a file, by the worker and by the program. The library's
    // destructors and the program's walks of a tree recurse, and a chain of some thousand nodes
    // overflows the stack of the thread that loads, draws or renders it; real models stay far
    // below this.
    inline constexpr unsigned int MaxNodeDepth = 2000;
}

namespace Olvren::FileHandlers::SceneWire
{
    inline constexpr char Magic[4] = {'O', 'S', 'C', 'N'};
    inline constexpr char Trailer[4] = {'D', 'O', 'N', 'E'};
    inline constexpr uint32_t Version = 1;
    // The longest name a library string holds.
    inline constexpr uint32_t MaxNameLength = 1023;

    enum ChannelBits : uint32_t
    {
        Normals = 1,
        Tangents = 2,
        FirstCoordinates = 1u << 8,
    };

    // Receives the written scene piece by piece.
    using Sink = std::function<void(const unsigned char* data, size_t length)>;

    // Writes scene through sink in pieces of at most pieceSize bytes (the last one smaller). Throws
    // std::runtime_error for a scene the format cannot hold (a name too long, a mesh whose morph
    // target has another vertex count).
    void Write(const aiScene& scene, const Sink& sink, size_t pieceSize);

    // Builds the scene from the pieces, each piece freed as soon as the reading has passed it
    // (pieces is left empty). Everything is checked against what was received before anything is
    // allocated for it: counts against the bytes left, indices against what they index, the node
    // tree's depth against MaxNodeDepth (read without recursion), what the scene takes against a
    // multiple of the bytes. With a budget, the pieces held (at PieceOverhead more than their
    // bytes) and the scene built are charged to it as well, and the pieces released as they are
    // freed; a scene past it throws LoadBudget::Exceeded. Null, with the reason in problem, for
    // data that breaks any of the rest.
    std::unique_ptr<aiScene> Read(std::vector<std::vector<unsigned char>>& pieces, std::string& problem, LoadBudget* budget = nullptr);

    // What Read charges for mesh, to be released when the mesh is freed.
    uint64_t MeshBytes(const aiMesh& mesh);
}
