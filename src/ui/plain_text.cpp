/*
 * Text that Qt would take for markup is escaped and wrapped in a paragraph that keeps its spaces
 * and line breaks; other text passes unchanged.
 */
#include "plain_text.h"

#include <QTextDocument>

namespace quorvel {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace quorvel
