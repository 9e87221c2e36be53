#pragma once

#include <cstdint>
#include <string>

#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/SkyboxSphere.h"

namespace OlvrenBench
{
    struct LoadReport
    {
        // The handler's Load alone, as the program's own load message counts it.
        double milliseconds = 0;
        // Warnings and errors the handler reported without giving up.
        int32_t warnings = 0;
    };

    // Loads path with the handler that the format table gives its extension, as the program's open command does:
    // a missing file, an extension no handler reads and a load that gives nothing raise a Failure with the
    // program's own text. The handler's warnings and errors go to the standard error stream.
    Olvren::Ptr<Olvren::Scenes::TransformObject, 1> LoadFile(const std::string& path, LoadReport* report);

    // Puts the tree loaded from path under the scene's root and poses the scene at time 0, as the viewer shows
    // a newly opened file.
    void OpenScene(Olvren::Scenes::Scene& scene, const std::string& path);

    // Where the viewer puts its camera for a newly opened file: reset to look along -z from (0, 0, 1), then
    // moved back along its view axis until the object's whole world box is in view at the given aspect ratio
    // (width / height). centre receives the middle of that box.
    Olvren::Math::Transform FrameObject(const Olvren::Scenes::TransformObject& object, float fieldOfView, float aspect,
                                        Olvren::Math::Vector* centre);

    // The transform of a camera at eye looking towards target; raises a BadOption when the two coincide or up
    // runs along the view.
    Olvren::Math::Transform LookAt(const Olvren::Math::Vector& eye, const Olvren::Math::Vector& target,
                                   const Olvren::Math::Vector& up);

    // A sphere-mapped sky from an image file, loaded and wrapped as the program installs its sky.
    Olvren::Ptr<Olvren::Scenes::SkyboxSphere, 1> LoadSky(const std::string& path);
}
