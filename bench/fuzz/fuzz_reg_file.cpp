// The regedit-format files that quorvel-reg imports. What the parser accepts must survive being written and
// read again, as far as the registry keeps it: export followed by import is how users move their settings.
#include "reg_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The registry reads a text value up to its first NUL: that part is all of it that must survive.
quorvel::regtool::RegFile asStored(quorvel::regtool::RegFile file) {
    for (auto& key : file.keys) {
        for (auto& value : key.values) {
            if (value.value.type == quorvel::platform::REG_TYPE_SZ)
                value.value.text = value.value.text.substr(0, value.value.text.find(u'\0'));
        }
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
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
    if (quorvel::regtool::formatRegFile(asStored(*again.file)) !=
        quorvel::regtool::formatRegFile(asStored(*parsed.file))) {
        std::fprintf(stderr, "written file reads back different\n");
        std::abort();
    }
    return 0;
}
