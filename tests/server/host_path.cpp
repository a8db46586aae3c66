#include "host_path.h"

#ifdef _WIN32
#include <QFileInfo>

#include <windows.h>

namespace quorvel::test {

QString hostPath(const QString& path) {
    // Wine's own export; on Windows itself there is no build machine to translate for.
    using Convert = char*(__cdecl*)(const wchar_t*);
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return path;
    const std::wstring native = QFileInfo(path).absoluteFilePath().replace(u'/', u'\\').toStdWString();
    char* unixPath = convert(native.c_str());
    if (!unixPath)
        return path;
    const QString result = QString::fromUtf8(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

} // namespace quorvel::test
#else
namespace quorvel::test {

QString hostPath(const QString& path) {
    return path;
}

} // namespace quorvel::test
#endif
