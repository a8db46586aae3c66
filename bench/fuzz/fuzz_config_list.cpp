// The configuration list as it comes from the server: bytes, their decoding, the lines and the table.
#include "model/config_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = quorvel::decodeConfigurationText(body);
    const quorvel::ConfigTable table = quorvel::readConfiguration(lines);
    // What the program relies on when it uses the table, and the bounds it keeps.
    if (!table.valid && !table.rows.isEmpty())
        std::abort();
    if (table.valid && table.exceeded != quorvel::ConfigLimit::none)
        std::abort();
    if (lines.size() > quorvel::MaxListLines + 1 || table.rows.size() > quorvel::MaxListRows)
        std::abort();
    for (const quorvel::ConfigRow& row : table.rows) {
        if (row.appname.size() > quorvel::MaxListLineLength ||
            row.downloadfile.size() > quorvel::MaxListLineLength)
            std::abort();
    }
    if (table.valid) {
        for (int kind = quorvel::ct_appname; kind < quorvel::ct_sha256; ++kind) {
            if (table.columns[kind - 1] <= 0)
                std::abort();
        }
    }
    for (const QString& line : lines) {
        quorvel::IsRuleLine(line);
        quorvel::ColumnTypeOf(line);
    }
    return 0;
}
