/*
 * Default answers for every stream: no timeout, and the end is where position equals length.
 */
#include "Core/IO/Stream.h"

namespace Olvren::IO
{
    bool Stream::CanTimeout() const
    {
        return false;
    }

    bool Stream::IsEnd() const
    {
        return GetPosition() == GetLength();
    }
}
