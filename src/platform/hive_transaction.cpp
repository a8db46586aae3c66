/*
 * Nests transactions on one connection by its shared depth count: at depth 0 a real transaction
 * begins, at depth 1 a savepoint named txn1. What is not committed is rolled back on destruction,
 * so inner objects must end before outer ones.
 */
#include "platform/hive_transaction.h"

namespace quorvel::platform::hive {

HiveTransaction::HiveTransaction(std::shared_ptr<HiveConnection> hive)
    : m_hive(std::move(hive)) {
    if (!m_hive) {
        return;
    }
    m_outer = m_hive->m_depth == 0;
    m_savepoint = "txn" + std::to_string(m_hive->m_depth);
    m_open = m_hive->exec(m_outer ? "BEGIN IMMEDIATE" : ("SAVEPOINT " + m_savepoint).c_str());
    if (m_open)
        ++m_hive->m_depth;
    else
        ++m_hive->m_blocked;
}

HiveTransaction::~HiveTransaction() {
    if (!m_hive)
        return;
    if (m_open) {
        rollback();
        --m_hive->m_depth;
    } else if (!m_committed) {
        --m_hive->m_blocked;
    }
}

bool HiveTransaction::commit() {
    if (!m_open)
        return false;
    m_open = false;
    // Set even if the statement below fails: the destructor must not lower m_blocked, which this
    // object never raised.
    m_committed = true;
    --m_hive->m_depth;
    if (m_hive->exec(m_outer ? "COMMIT" : ("RELEASE " + m_savepoint).c_str()))
        return true;
    rollback();
    return false;
}

// ROLLBACK TO leaves the savepoint itself in place, so a RELEASE has to follow.
void HiveTransaction::rollback() {
    if (m_outer)
        m_hive->exec("ROLLBACK");
    else
        m_hive->exec(("ROLLBACK TO " + m_savepoint + "; RELEASE " + m_savepoint).c_str());
}

} // namespace quorvel::platform::hive
