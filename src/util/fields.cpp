/*
 * Finds fields by scanning for separators, without building a list; ExtractField cuts out the span
 * that FindField reports.
 */
#include "fields.h"

namespace quorvel {

int CountFields(const QString& text, QChar separator) {
    if (text.isEmpty())
        return 0;
    return 1 + static_cast<int>(text.count(separator));
}

FieldSpan FindField(const QString& text, int n, QChar separator) {
    FieldSpan span;
    int k = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            // In "a;;c", field 3 gives position 4 and length 1. For field 2 the second separator
            // stops the scan before any character is counted, so the position stays 0.
            if (++k > n)
                break;
        } else if (k == n) {
            if (span.position == 0)
                span.position = static_cast<int>(i) + 1;
            ++span.length;
        }
    }
    return span;
}

QString ExtractField(const QString& text, int n, QChar separator) {
    const FieldSpan span = FindField(text, n, separator);
    if (span.position <= 0)
        return {};
    return text.mid(span.position - 1, span.length);
}

} // namespace quorvel
