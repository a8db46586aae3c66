#pragma once

#include <QFunctionPointer>
#include <QLibrary>
#include <QString>

#include <mutex>

namespace quorvel {

// A shared library the program does not link but loads the first time it is needed, and then keeps for
// the life of the process: a run that never needs it never pays for loading it and what it brings.
// The first caller loads it, concurrent callers wait for that; the answer never changes afterwards.
class OnDemandLibrary {
public:
    // fileName as the system's loader takes it, e.g. "libcurl.so.4".
    explicit OnDemandLibrary(const QString& fileName);
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    // Empty once the library is loaded, else the loader's reason.
    QString load();
    // A function of the library, loading it first; null when the library or the function is missing.
    QFunctionPointer resolve(const char* symbol);
    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
    std::once_flag m_once;
    QLibrary m_library;
    QString m_error;
};

} // namespace quorvel
