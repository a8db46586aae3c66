#pragma once

#include <QString>

namespace quorvel {

// Fields of a text split at one separator character, numbered from 1. There is no quoting: every
// separator ends a field, and blanks belong to the field.
int CountFields(const QString& text, QChar separator);

struct FieldSpan {
    int position = 0; // 1-based; 0 when the field does not exist or is empty
    int length = 0;
};
FieldSpan FindField(const QString& text, int n, QChar separator);

QString ExtractField(const QString& text, int n, QChar separator);

} // namespace quorvel
