/*
 * Owns the module records in the order they were added and finds them by position or by name.
 */
#include "appbuttonlist.h"

#include "model/module_record.h"
#include "util/text.h"

namespace quorvel {

Tappbuttonlist::Tappbuttonlist() = default;
Tappbuttonlist::~Tappbuttonlist() = default;

int Tappbuttonlist::Add(std::unique_ptr<ModuleRecord> entry) {
    m_items.push_back(std::move(entry));
    return Count() - 1;
}

ModuleRecord* Tappbuttonlist::GetItem(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

// Replacing destroys the old record, so pointers to it dangle; with an index out of range the new
// one is destroyed instead.
void Tappbuttonlist::SetItem(int index, std::unique_ptr<ModuleRecord> entry) {
    if (index < 0 || index >= Count())
        return;
    m_items[static_cast<size_t>(index)] = std::move(entry);
}

// Returns the record, not its position: the first match, or null.
ModuleRecord* Tappbuttonlist::IndexOf(const QString& appname) const {
    for (const auto& item : m_items) {
        if (sameTextAscii(item->appname(), appname))
            return item.get();
    }
    return nullptr;
}

} // namespace quorvel
