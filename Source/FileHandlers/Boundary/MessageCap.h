#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    // The most messages, and characters of message text, that one load passes on: a file (or a
    // worker taken over by one) can say far more than the log can hold.
    inline constexpr int32_t MaxLoadMessages = 1000;
    inline constexpr size_t MaxLoadMessageCharacters = size_t(1) << 19;

    // The most files outside the model's folder that one load names in its warnings (which pass
    // the cap below); one more warning then tells how many more there were.
    inline constexpr size_t MaxOutsideFilesNamed = 100;

    // Said once, at level Warning, in place of the messages past the cap.
    inline constexpr const char16_t* MessagesLeftOut = u"后续消息已省略";

    // Passes the messages of one load on to a callback until one would pass either cap, then
    // MessagesLeftOut once and nothing more.
    class MessageCap
    {
    public:
        explicit MessageCap(MessageFunction to, int32_t count = MaxLoadMessages, size_t characters = MaxLoadMessageCharacters)
            : to(std::move(to)), countLeft(count), charactersLeft(characters)
        {
        }

        void operator()(MessageLevel level, const String& text);

    private:
        MessageFunction to;
        int32_t countLeft;
        size_t charactersLeft;
        bool full = false;
    };
}
