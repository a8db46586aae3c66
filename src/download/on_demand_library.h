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
    template <typename Function> Function* function(const char* symbol) {
        return reinterpret_cast<Function*>(resolve(symbol));
    }
    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
    std::once_flag m_once;
    QLibrary m_library;
    QString m_error;
};

} // namespace quorvel

// Defines the C function name, declared by the library's header, to forward to the function of the same
// name in the OnDemandLibrary that library() returns (found once, on the first call), or to answer failure
// where it is missing.
#define QUORVEL_FORWARD_ON_DEMAND(library, Result, name, failure, params, args)                              \
    Result name params {                                                                                     \
        static auto* const function = library().function<decltype(::name)>(#name);                           \
        return function ? function args : failure;                                                           \
    }
