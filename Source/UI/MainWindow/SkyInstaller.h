#pragma once

#include <QString>
#include <QStringList>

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
    // The sky of the files beside the program alone, decoded by worker (once it is cancelled, the files it
    // has not read are passed over): empty when none of them loads (or there are none). Why
    // each file that was tried was not used, naming it, is added to refused (nothing for a cancelled read).
    // A file is tried once, however many candidates name it.
    Ptr<Scenes::Skybox, 1> ChooseSkyFiles(const QString& folder, FileHandlers::ImageWorker& worker, QStringList& refused);
    // Whether folder holds a file that ChooseSky would try before the built-in sky.
    bool HasSkyFiles(const QString& folder);
    // The built-in sky alone; empty when the resource cannot be decoded.
    Ptr<Scenes::Skybox, 1> BuiltInSky();
}
