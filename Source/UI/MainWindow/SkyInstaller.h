#pragma once

#include <QString>

#include "Core/Ptr.h"

namespace Olvren::Scenes
{
    class Skybox;
}

namespace Olvren::FileHandlers
{
    class ImageWorker;
}

namespace Olvren::UI
{
    // The sky the program starts with, first match wins: "Skybox.exr", "Skybox.hdr" or another "Skybox.*"
    // beside the program as a sphere map; else the cube of the face images "skybox/+x.jpg" ... "skybox/-z.jpg"
    // when at least one loads; else the built-in sky (resource 139). A candidate that fails to load, or
    // raises while loading, is passed over.
    Ptr<Scenes::Skybox, 1> ChooseSky(const QString& folder);
    // The same with the files decoded by worker; once it is cancelled, the files it has not read are passed over.
    Ptr<Scenes::Skybox, 1> ChooseSky(const QString& folder, FileHandlers::ImageWorker& worker);
    // Whether folder holds a file that ChooseSky would try before the built-in sky.
    bool HasSkyFiles(const QString& folder);
    // The built-in sky alone; empty when the resource cannot be decoded.
    Ptr<Scenes::Skybox, 1> BuiltInSky();
}
