#pragma once
// One preferences file open at a time: create or open, select group, read, write, close.
// Every change reaches the disk at close, when the whole file is rewritten from memory.

#include "store/file_io.h"
#include "store/prefs_document.h"

#include <string>
#include <string_view>

namespace talo::store
{

class PrefsFile
{
public:
    PrefsFile();
    explicit PrefsFile(Writer writer);
    ~PrefsFile();
    PrefsFile(const PrefsFile &) = delete;
    PrefsFile &operator=(const PrefsFile &) = delete;

    // Starts the file anew, empty; it takes its new text at close, in one step. Fails (and
    // writes are dropped until the next create or open) when the file cannot be written.
    bool create(const std::string &path);
    // On failure the name is remembered, reads give their defaults, and close creates the
    // file when something was written.
    bool open(const std::string &path);
    bool selectGroup(std::string_view name);
    std::string read(std::string_view key, std::string_view defaultValue) const;
    void write(std::string_view key, std::string_view value);
    // Rewrites the file when something was written, then forgets everything. False when
    // something written could not be saved.
    bool close();

private:
    bool active() const { return fd_.valid() || remembered_ || created_; }
    bool rewrite();

    Writer writer_;
    UniqueFd fd_;
    bool readOnly_ = false;
    bool remembered_ = false;
    bool created_ = false;
    bool dropped_ = false; // a write that had no file to go to
    std::string path_;
    prefs::Document doc_;
};

} // namespace talo::store
