/* Stands for a program that is not the setup's own uninstaller but has its name, in a folder the user picks
   (scripts/check-windows-setup.sh): it leaves a mark beside itself, so a setup that ran it can be told. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\')
        --length;
    if (length == 0 || length + sizeof "foreign-uninstaller-ran" > MAX_PATH)
        return 1;
    lstrcpyA(path + length, "foreign-uninstaller-ran");
    HANDLE mark = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (mark == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(mark);
    return 0;
}
