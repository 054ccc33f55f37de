#include "store/prefs_file.h"

#include <fcntl.h>

namespace talo
{

PrefsFile::PrefsFile()
    : PrefsFile(store::writeAll)
{
}

PrefsFile::PrefsFile(store::Writer writer)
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
    fd_ = store::openRegular(path, O_RDWR | O_CREAT | O_TRUNC);
    if (!fd_.valid())
        return false;
    path_ = path;
    return true;
}

bool PrefsFile::open(const std::string &path)
{
    close();
    readOnly_ = false;
    store::UniqueFd fd = store::openRegular(path, O_RDWR);
    if (!fd.valid()) {
        fd = store::openRegular(path, O_RDONLY);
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
    if (!store::readAll(fd.get(), bytes))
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
}

void PrefsFile::close()
{
    if (doc_.modified() && active() && !(fd_.valid() && readOnly_)) {
        store::UniqueFd target =
            fd_.valid() ? std::move(fd_) : store::openRegular(path_, O_RDWR | O_CREAT);
        if (target.valid())
            store::replaceFile(path_, target.get(), doc_.serialize(), writer_);
    }
    fd_.reset();
    readOnly_ = false;
    remembered_ = false;
    path_.clear();
    doc_ = prefs::Document();
}

} // namespace talo
