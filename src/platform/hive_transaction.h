#pragma once

#include "platform/hive_connection.h"
#include "platform/registry.h"

namespace quorvel::platform::hive {

// The outermost transaction on a connection is SQLite's own, every inner one a savepoint in it.
class HiveTransaction : public RegistryTransaction {
public:
    explicit HiveTransaction(std::shared_ptr<HiveConnection> hive);
    ~HiveTransaction() override;
    HiveTransaction(const HiveTransaction&) = delete;
    HiveTransaction& operator=(const HiveTransaction&) = delete;

    bool commit() override;

private:
    void rollback();

    std::shared_ptr<HiveConnection> m_hive;
    std::string m_savepoint;
    bool m_outer = true;
    bool m_open = false;
    bool m_committed = false;
};

} // namespace quorvel::platform::hive
