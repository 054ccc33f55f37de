#include "store/prefs_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talo::store
{

PrefsFile::PrefsFile()
    : PrefsFile(writeAll)
{
}

PrefsFile::PrefsFile(Writer writer)
    : writer_(std::move(writer))
{
}

PrefsFile::~PrefsFile()
{
    close();
}

bool PrefsFile::create(const std::string &path)
{
    close();
    // Nothing is cut here: a kill before close must not leave an empty file behind.
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0) {
        fd_ = openRegular(path, O_RDWR);
        if (!fd_.valid())
            return false;
    } else {
        const auto slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
        if (errno != ENOENT || ::access(folder.c_str(), W_OK | X_OK) != 0)
            return false;
    }
    created_ = true;
    path_ = path;
    return true;
}

bool PrefsFile::open(const std::string &path)
{
    close();
    readOnly_ = false;
    UniqueFd fd = openRegular(path, O_RDWR);
    if (!fd.valid()) {
        fd = openRegular(path, O_RDONLY);
        readOnly_ = true;
    }
    if (!fd.valid()) {
        remembered_ = true;
        path_ = path;
        return false;
    }
    std::string bytes;
    // A file that cannot be read to its end must not be rewritten from the part we got:
    // treat it as a failed create, so writes are dropped.
    if (!readAll(fd.get(), bytes))
        return false;
    doc_ = prefs::Document::parse(bytes);
    fd_ = std::move(fd);
    path_ = path;
    return true;
}

bool PrefsFile::selectGroup(std::string_view name)
{
    return doc_.selectGroup(name);
}

std::string PrefsFile::read(std::string_view key, std::string_view defaultValue) const
{
    if (!active())
        return std::string(defaultValue);
    return doc_.read(key, defaultValue);
}

void PrefsFile::write(std::string_view key, std::string_view value)
{
    if (active())
        doc_.write(key, value);
    else
        dropped_ = true;
}

bool PrefsFile::close()
{
    bool saved = !dropped_;
    if (doc_.modified() || created_)
        saved = active() && !(fd_.valid() && readOnly_) && rewrite() && saved;
    fd_.reset();
    readOnly_ = false;
    remembered_ = false;
    created_ = false;
    dropped_ = false;
    path_.clear();
    doc_ = prefs::Document();
    return saved;
}

bool PrefsFile::rewrite()
{
    if (fd_.valid())
        return replaceFile(path_, fd_.get(), doc_.serialize(), writer_);
    // A file that exists but could not be opened is not ours to replace.
    struct stat st {
    };
    if (::stat(path_.c_str(), &st) != 0 && errno == ENOENT)
        return replaceFile(path_, -1, doc_.serialize(), writer_);
    const UniqueFd target = openRegular(path_, O_RDWR);
    return target.valid() && replaceFile(path_, target.get(), doc_.serialize(), writer_);
}

} // namespace talo::store
