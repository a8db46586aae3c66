#pragma once

#include <QString>

class QWidget;

namespace quorvel {

// Every question and message the program puts to the user goes through here, so tests can answer them.
class Prompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Prompts() = default;
    // A plain modal box with one OK button, captioned with the application title.
    virtual void information(QWidget* parent, const QString& text) = 0;
    // "Confirm", a question icon, Yes / No / Cancel with Yes the default; closing it any other way is Cancel.
    virtual Answer confirm(QWidget* parent, const QString& text) = 0;
    // The save dialog for a downloaded installer; empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& suggestedName) = 0;
};

class WidgetPrompts : public Prompts {
public:
    void information(QWidget* parent, const QString& text) override;
    Answer confirm(QWidget* parent, const QString& text) override;
    QString saveFileName(QWidget* parent, const QString& suggestedName) override;
};

} // namespace quorvel
