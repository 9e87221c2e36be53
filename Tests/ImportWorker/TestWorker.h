#pragma once

#include <string>
#include <vector>

// The import worker of the tests (TestWorkerMain.cpp): the shipped worker with behaviours a test
// asks for.
namespace Olvren::TestWorker
{
    std::string Program();

    // Writes an executable script at path that runs the tests' worker with behaviour (its options)
    // and the program's arguments; returns path, to be set as the import worker's program.
    std::string WriteLauncher(const std::string& path, const std::vector<std::string>& behaviour);
}
