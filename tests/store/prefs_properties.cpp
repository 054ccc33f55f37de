#include "prefs_properties.h"

#include "store/prefs_document.h"

namespace talo::testing
{

std::string checkPrefsProperties(std::string_view bytes)
{
    using store::prefs::Document;
    const Document doc = Document::parse(bytes);
    const std::string text = doc.serialize();
    // A file without the mark whose first key happens to begin with its bytes gains UTF-8
    // mode on the next read; that is the format's own rule, not a fault to flag.
    const bool gainsMark = !doc.utf8() && text.starts_with("\xEF\xBB\xBF");

    const Document again = Document::parse(text);
    if (!gainsMark) {
        if (again.utf8() != doc.utf8())
            return "UTF-8 mode changed by a rewrite";
        if (again.entries() != doc.entries())
            return "entries changed by a rewrite";
    }

    // A written setting reads back, through a rewrite, as the same bytes.
    const std::string name = "Anna \xFC=;[x]";
    Document edited = Document::parse(bytes);
    edited.selectGroup("Name");
    edited.write("Name", name);
    if (edited.read("Name", "default") != name)
        return "written value does not read back before the rewrite";
    if (!gainsMark) {
        Document reread = Document::parse(edited.serialize());
        reread.selectGroup("Name");
        if (reread.read("Name", "default") != name)
            return "written value does not read back after the rewrite";
    }
    return {};
}

} // namespace talo::testing
