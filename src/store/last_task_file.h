#pragma once
// Aufgabe.txt: one solution text, no line end.

#include "core/ports.h"

#include <string>

namespace talo::store
{

inline constexpr const char *kLastTaskFileName = "Aufgabe.txt";

class FileLastTask : public LastTaskFile
{
public:
    // `folder` holds Aufgabe.txt; the game passes its working directory.
    explicit FileLastTask(std::string folder = ".");

    void clear() override;
    void store(const std::string &solutionText) override;
    // Creates an empty file when none exists; the empty text when it cannot be opened for
    // reading and writing.
    std::string readFirstLine() override;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace talo::store
