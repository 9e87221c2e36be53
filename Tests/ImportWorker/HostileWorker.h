#pragma once

#include <string>

// What a worker taken over by a file may do with the channel: send any frames, in any order, at
// any pace, and stop reading. Each behaviour acts on one kind of request and leaves the other to
// the real session.
namespace Olvren::TestWorker
{
    struct Hostile
    {
        // "ask-files": for a model, asks for count files, each in a folder of its own that does not
        //   exist, named with length bytes in all, reading every answer; then says it read nothing.
        // "chatter-then-open": for a model, sends count messages, many to a write, then asks for
        //   the file named text; then says it read nothing.
        // "answer-ahead": for images, sends count answers ("unreadable") at once, then reads nothing.
        // "late-header": for images, sends a header of one pixel after count milliseconds, then
        //   nothing.
        // "break-off": for images, sends a header of count MiB of pixels and every MiB of them but
        //   the last, at once; then says it sent all.
        std::string behaviour;
        unsigned long count = 0;
        unsigned long length = 0;
        std::string text;
    };

    // Plays hostile on channel fd when the program's first request is of the kind it is for, and
    // then never returns; returns, having read nothing, otherwise.
    void PlayHostile(int fd, const Hostile& hostile);
}
