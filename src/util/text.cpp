/*
 * Trims, compares and upper-cases text by character code, so the results do not depend on the
 * locale.
 */
#include "text.h"

#include "platform/utf.h"

namespace quorvel {

using platform::foldAscii;

QString trimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The bound also ends the loop on a text of blanks alone, which gives the empty text.
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool sameTextAscii(QStringView a, QStringView b) {
    // Equal lengths also let the loop use one index for both.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i].unicode()) != foldAscii(b[i].unicode()))
            return false;
    }
    return true;
}

bool sameTextAscii(const QString& a, const QString& b) {
    // The explicit views select the other overload; passing the strings themselves would call this
    // function again without end.
    return sameTextAscii(QStringView(a), QStringView(b));
}

QString upperAscii(const QString& text) {
    QString result = text;
    for (QChar& c : result)
        c = QChar(foldAscii(c.unicode()));
    return result;
}

} // namespace quorvel
