#pragma once

#include <cstdio>
#include <cstdlib>

#include "Core/IO/MemoryStream.h"
#include "FileHandlers/FileHandler.h"
#include "FuzzTarget.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/UnsizedStream.h"

namespace Olvren::FuzzTests
{
    // Loads data with handler H from a stream of known length and from one that cannot tell its
    // length, and stops the process when a load breaks the handler's contract: a node with exactly
    // one Info and at most one warning for each kind of bad sample (not finite, negative), or no
    // node and exactly one Error.
    template <class H>
    void LoadBothWays(const uint8_t* data, size_t size)
    {
        static const uint8_t none = 0;
        if (size > 0x7FFFFFFF)
            return;
        for (bool sized : {true, false})
        {
            int infos = 0, errors = 0, warnings = 0, others = 0;
            H handler;
            handler.MessageCallback = [&](MessageLevel level, const String&) {
                (level == MessageLevel::Info        ? infos
                 : level == MessageLevel::Error     ? errors
                 : level == MessageLevel::Warning   ? warnings
                                                    : others)++;
            };
            Ptr<IO::Stream, 1> stream(new IO::MemoryStream(static_cast<const void*>(size ? data : &none), static_cast<int32_t>(size)));
            if (!sized)
                stream = Ptr<IO::Stream, 1>(new VolumeTests::UnsizedStream(stream));
            const bool loaded = static_cast<bool>(handler.Load(stream, FileHandlers::StreamOpener()));
            const bool kept = loaded ? infos == 1 && errors == 0 && warnings <= 2 && others == 0
                                     : infos == 0 && errors == 1 && warnings == 0 && others == 0;
            if (!kept)
            {
                std::fprintf(stderr, "contract broken: loaded %d, %d infos, %d errors, %d warnings, %d others\n", loaded, infos,
                             errors, warnings, others);
                std::abort();
            }
        }
    }
}
