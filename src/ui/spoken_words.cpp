/*
 * Walks the text once, character by character, swapping operators for German words and shrinking
 * runs of spaces to one.
 */
#include "ui/spoken_words.h"

namespace talo::ui
{

QString inWords(const QString &arithmetic)
{
    QString out;
    // Adds the leading space only where none stands, so "12*7" and "12 * 7" both give "12 mal 7".
    const auto word = [&out](QStringView w) {
        if (!out.isEmpty() && !out.endsWith(u' '))
            out += u' ';
        out += w;
        out += u' ';
    };
    for (const QChar c : arithmetic) {
        if (c.isDigit()) {
            out += c;
            continue;
        }
        if (c == u' ') {
            if (!out.isEmpty() && !out.endsWith(u' '))
                out += u' ';
            continue;
        }
        // The sign of a negative number is said like the operator.
        if (c == u'-')
            word(u"minus");
        else if (c == u'+')
            word(u"plus");
        else if (c == u'*')
            word(u"mal");
        else if (c == u'/')
            word(u"geteilt durch");
        else if (c == u'=')
            word(u"gleich");
        else
            out += c;
    }
    // An operator at the end leaves the space added after its word: "7 =" has become "7 gleich "
    // here.
    return out.trimmed();
}

} // namespace talo::ui
