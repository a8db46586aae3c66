#include "download/url_file_name.h"

#include <algorithm>

namespace quorvel {

QString UrlFileName(const QString& text) {
    // Windows takes "\" as a separator too: a list must not name a folder for the save dialog.
    const qsizetype cut = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    QString name = text.mid(cut + 1);
    if (name == u"." || name == u"..")
        return {};
    // A blank never forms part of "%20", so one pass equals searching again from the start after each
    // replacement.
    return name.replace(QStringLiteral("%20"), QStringLiteral(" "));
}

QString SaveDialogName(const QString& fileName) {
    QString name = fileName;
    name.replace(u':', u'_');
    qsizetype dots = 0;
    while (dots < name.size() && name[dots] == u'.')
        ++dots;
    name.remove(0, dots);
    return name.trimmed().isEmpty() ? QStringLiteral("download") : name;
}

} // namespace quorvel
