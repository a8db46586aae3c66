#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace quorvel {

class ModuleRecord;

// Owns its entries in insertion order: the order of the grid, the ignore menu and the saved settings.
class Tappbuttonlist {
public:
    Tappbuttonlist();
    ~Tappbuttonlist();
    Tappbuttonlist(const Tappbuttonlist&) = delete;
    Tappbuttonlist& operator=(const Tappbuttonlist&) = delete;

    int Add(std::unique_ptr<ModuleRecord> entry);
    ModuleRecord* GetItem(int index) const;
    void SetItem(int index, std::unique_ptr<ModuleRecord> entry); // frees the replaced entry
    // The first entry whose name equals appname, ASCII letters caseless; null when none.
    ModuleRecord* IndexOf(const QString& appname) const;
    int Count() const { return static_cast<int>(m_items.size()); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<ModuleRecord>> m_items;
};

} // namespace quorvel
