#include "appbuttonlist.h"

#include "model/appbutton.h"
#include "util/text.h"

namespace quorvel {

Tappbuttonlist::Tappbuttonlist() = default;
Tappbuttonlist::~Tappbuttonlist() = default;

int Tappbuttonlist::Add(Tappbutton* entry) {
    m_items.emplace_back(entry);
    return Count() - 1;
}

Tappbutton* Tappbuttonlist::GetItem(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

void Tappbuttonlist::SetItem(int index, Tappbutton* entry) {
    std::unique_ptr<Tappbutton> owned(entry);
    if (index < 0 || index >= Count())
        return;
    m_items[static_cast<size_t>(index)] = std::move(owned);
}

Tappbutton* Tappbuttonlist::IndexOf(const QString& appname) const {
    for (const auto& item : m_items) {
        if (sameTextAscii(item->appname(), appname))
            return item.get();
    }
    return nullptr;
}

} // namespace quorvel
