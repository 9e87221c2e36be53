/*
 * Forwards each message of a load until the count or the character cap would be passed, then warns
 * once and drops everything after.
 */
#include "FileHandlers/Boundary/MessageCap.h"

namespace Olvren::FileHandlers
{
    void MessageCap::operator()(MessageLevel level, const String& text)
    {
        if (full || !to)
            return;
        const size_t length = static_cast<size_t>(text.Length());
        // A single message longer than the characters left also trips the cap, even while count
        // remains.
        if (countLeft <= 0 || length > charactersLeft)
        {
            full = true;
            to(MessageLevel::Warning, String(MessagesLeftOut));
            return;
        }
        countLeft--;
        charactersLeft -= length;
        to(level, text);
    }
}
