#include "download/url_file_name.h"

#include "util/fields.h"

namespace quorvel {

QString UrlFileName(const QString& text) {
    const int n = CountFields(text, u'/');
    if (n == 0)
        return {};
    // A blank never forms part of "%20", so one pass equals searching again from the start after each
    // replacement.
    return ExtractField(text, n, u'/').replace(QStringLiteral("%20"), QStringLiteral(" "));
}

} // namespace quorvel
