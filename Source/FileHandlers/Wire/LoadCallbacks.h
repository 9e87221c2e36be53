#pragma once

#include "Core/Function.h"
#include "Core/IO/Stream.h"
#include "Core/MessageLevel.h"
#include "Core/Ptr.h"
#include "Core/String.h"

namespace Olvren::FileHandlers
{
    // What a load reports and asks for as it runs. The program's handlers take them from their
    // client; inside the import worker they are what crosses the channel back to the program.
    using ProgressFunction = function<void(float, const String&)>;
    using MessageFunction = function<void(MessageLevel, const String&)>;
    // Opens a file that the loaded file names (a texture, a material library, a part of a
    // multi-file model); an empty pointer when it is found nowhere.
    using StreamOpener = function<Ptr<IO::Stream, 1>(const String&)>;
}
