// The regedit-format files that quorvel-reg imports. What the parser accepts must survive being written and
// read again, as far as the registry keeps it: export followed by import is how users move their settings.
#include "reg_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using quorvel::regtool::RegFile;

// The registry reads a text value up to its first NUL: that part is all of it that must survive.
std::u16string_view stored(const quorvel::platform::RegValue& value) {
    const std::u16string_view text = value.text;
    return value.type == quorvel::platform::REG_TYPE_SZ ? text.substr(0, text.find(u'\0')) : text;
}

// Compared field by field rather than by writing both files again: the check is most of each input's work.
bool sameAsStored(const RegFile& a, const RegFile& b) {
    if (a.keys.size() != b.keys.size())
        return false;
    for (std::size_t k = 0; k < a.keys.size(); ++k) {
        const auto& ka = a.keys[k];
        const auto& kb = b.keys[k];
        if (ka.path != kb.path || ka.remove != kb.remove || ka.values.size() != kb.values.size())
            return false;
        for (std::size_t v = 0; v < ka.values.size(); ++v) {
            const auto& va = ka.values[v];
            const auto& vb = kb.values[v];
            if (va.name != vb.name || va.remove != vb.remove || va.value.type != vb.value.type ||
                stored(va.value) != stored(vb.value) || va.value.dword != vb.value.dword ||
                va.value.data != vb.value.data)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const quorvel::regtool::RegFileParse parsed = quorvel::regtool::parseRegFile(bytes);
    if (!parsed.file) {
        if (parsed.error.isEmpty())
            std::abort();
        return 0;
    }
    const QByteArray written = quorvel::regtool::formatRegFile(*parsed.file);
    const quorvel::regtool::RegFileParse again = quorvel::regtool::parseRegFile(written);
    if (!again.file) {
        std::fprintf(stderr, "written file does not read back: %s\n", qPrintable(again.error));
        std::abort();
    }
    if (!sameAsStored(*again.file, *parsed.file)) {
        std::fprintf(stderr, "written file reads back different\n");
        std::abort();
    }
    return 0;
}
