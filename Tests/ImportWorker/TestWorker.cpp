/*
 * Writes an sh launcher that execs the tests' worker, whose path OLVREN_TEST_WORKER fixes at build
 * time, with a test's options placed before the program's own arguments.
 */
#include "ImportWorker/TestWorker.h"

#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

namespace Olvren::TestWorker
{
    namespace
    {
        std::string Quoted(const std::string& text)
        {
            // Inside single quotes sh treats nothing as special, and each ' becomes '\'' (close,
            // escaped quote, reopen): it's gives 'it'\''s'.
            std::string quoted = "'";
            for (const char c : text)
            {
                if (c == '\'')
                    quoted += "'\\''";
                else
                    quoted += c;
            }
            quoted += '\'';
            return quoted;
        }
    }

    std::string Program() { return OLVREN_TEST_WORKER; }

    std::string WriteLauncher(const std::string& path, const std::vector<std::string>& behaviour)
    {
        std::string line = "exec ";
        line += Quoted(Program());
        for (const std::string& word : behaviour)
            (line += ' ') += Quoted(word);
        {
            std::ofstream out(path, std::ios::trunc);
            // exec keeps the process the program started, as its parent check wants.
            out << "#!/bin/sh\n" << line << " \"$@\"\n";
            if (!out)
                throw std::runtime_error("cannot write " + path);
        }
        ::chmod(path.c_str(), 0755);
        return path;
    }
}
