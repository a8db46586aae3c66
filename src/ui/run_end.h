#pragma once

class QSessionManager;

namespace quorvel {

// What the window needs of the session manager when the session ends; the program hands in Qt's
// QSessionManager, tests their own.
class SessionEndRequest {
public:
    virtual ~SessionEndRequest() = default;
    // Whether the user may be asked anything now. On false, nothing may wait for an answer.
    virtual bool allowsInteraction() = 0;
    // Gives the interaction back once the question has been answered.
    virtual void release() = 0;
    // Refuses the end of the session.
    virtual void cancel() = 0;
};

// The session manager's request as Qt hands it in.
class QtSessionEnd : public SessionEndRequest {
public:
    explicit QtSessionEnd(QSessionManager& manager)
        : m_manager(manager) {}
    bool allowsInteraction() override;
    void release() override;
    void cancel() override;

private:
    QSessionManager& m_manager;
};

// Closes every open modal dialog (message boxes, questions, the save dialog, the window's own dialogs) as
// if cancelled, and ends every event loop, however deeply nested, without asking anything.
void closeDialogsAndEndLoops();

} // namespace quorvel
