#pragma once
// Names no submission may carry, and the file an operator lists them in.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

// Refused names, one a line (UTF-8; '#' starts a comment line). False, with the reason in
// `error`, when the file cannot be read.
bool readRefusedNames(const std::string &path, std::vector<std::string> &names, std::string &error);

// Exact Windows-1252 names, or patterns where '*' stands for any bytes and '?' for one. Read
// on every submission without a lock; replaced whole by the operator.
class RefusedNames
{
public:
    // Replaces the list in force.
    void assign(std::vector<std::string> patterns);
    bool refused(std::string_view name) const;

private:
    std::atomic<std::shared_ptr<const std::vector<std::string>>> patterns_;
};

} // namespace talo::server
