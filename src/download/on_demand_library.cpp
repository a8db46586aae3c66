/*
 * Loads a library once, under call_once; resolve goes through load first, so m_error is settled
 * before any lookup.
 */
#include "download/on_demand_library.h"

namespace quorvel {

OnDemandLibrary::OnDemandLibrary(const QString& fileName)
    : m_fileName(fileName) {}

QString OnDemandLibrary::load() {
    std::call_once(m_once, [this] {
        m_library.setFileName(m_fileName);
        if (!m_library.load())
            m_error = m_library.errorString();
    });
    // Read without a lock: only the call_once body writes it.
    return m_error;
}

QFunctionPointer OnDemandLibrary::resolve(const char* symbol) {
    if (!load().isEmpty())
        return nullptr;
    return m_library.resolve(symbol);
}

} // namespace quorvel
