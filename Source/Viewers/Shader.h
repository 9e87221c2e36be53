#pragma once

#include "Core/Object.h"

namespace Olvren::Viewers
{
    // Root of the preview's shader wrappers.
    class Shader : private NotCopyable
    {
    public:
        // Called after a draw to release what the draw bound; nothing by default.
        virtual void UnbindResources() {}
        virtual ~Shader() = default;

    protected:
        Shader() = default;
    };
}
