#pragma once

#include <string>
#include <vector>

#include "Support/ImportSupport.h"

namespace Olvren::ImportTests
{
    // Small models written into folder: cube.obj (with cube.mtl and tex/diffuse.png, one glowing
    // material), gltf/quad.gltf (with quad.bin and tex/base.png) and quad.glb (a quad with a
    // camera, a spot light, a glowing textured material and an animation), tetra.ply, wedge.stl,
    // and the cube written by the import library's own exporters as cube.fbx, cube.dae and cube.3ds.
    void WriteSampleModels(const TempFolder& folder);

    // The main files of the samples.
    std::vector<std::string> SampleModelNames();
}
