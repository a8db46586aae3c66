; The Windows setup program: Quorvel Updater for the current user alone, no administrator needed.
; Made by scripts/build-windows-setup.sh, which passes:
;   SOURCE_DIR       the deployed folder (quorvel-updater.exe, quorvel-reg.exe, Qt, runtime), installed as it is
;   VERSION          four numbers, the programs' file version (1.2.3.4)
;   DISPLAY_VERSION  the version as "Apps & features" shows it
;   FILE_LIST        an include with QUORVEL_REMOVE_FILES: Delete and RMDir for every file and folder of SOURCE_DIR
;   ICON             the program's icon
;   OUTFILE          the setup program to write
; Command line (besides NSIS's /S and /D=): /AUTOSTART=yes|no chooses the start at log-in; without it a fresh
; installation does not start at log-in and an upgrade keeps what was chosen.
; Uninstaller: /S keeps the user's settings; /FILESONLY (for a newer setup) removes the program's files alone.

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILE_LIST}"

!define PRODUCT "Quorvel Updater"
!define PUBLISHER "Quorvel"
!define EXE "quorvel-updater.exe"
!define LINK_NAME "Quorvel Updater.lnk"
!define PROGRAM_KEY "Software\Quorvel\QuorvelUpdater"
!define SETTINGS_KEY "${PROGRAM_KEY}\Settings"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvelUpdater"
; The program holds this mutex while it runs (one instance per user and session) and ends when this event is
; signalled; both names end in the user's SID, and only objects the user owns count.
!define INSTANCE_MUTEX "Local\QuorvelUpdater.Instance."
!define END_EVENT "Local\QuorvelUpdater.Quit."

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${DISPLAY_VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=0 "OriginalFilename" "quorvel-updater-${DISPLAY_VERSION}-setup.exe"

Var userSid ; as text, "S-1-5-21-…"
Var wasRunning ; the program ran when the setup started and was asked to end: it is started again
Var autostartBefore

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---- How a running program is asked to end -------------------------------------------------------------------
; QUORVEL_ASK_PROGRAM_TO_END is the one place that knows it: it signals the user's named event
; "Local\QuorvelUpdater.Quit.<SID>", which the program (src/platform/program_instance_win32.cpp) and the
; stand-in (packaging/windows/standin/standin.cpp, which shares the program's code) answer by ending at once,
; as on a termination request. The setup then waits for the program to release its mutex; nothing else
; depends on how it was asked.
!macro QUORVEL_ASK_PROGRAM_TO_END prefix
    System::Call 'kernel32::OpenEventW(i 0x00020002, i 0, w "${END_EVENT}$userSid") p .r1' ; EVENT_MODIFY_STATE, READ_CONTROL
    ${If} $1 P<> 0
        Push $1
        Call ${prefix}OwnedByUser
        ${If} $0 = 1
            System::Call 'kernel32::SetEvent(p r1)'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
!macroend
; ----------------------------------------------------------------------------------------------------------------

; $userSid: the user the setup runs as.
!macro QUORVEL_USER_SID_FUNCTION prefix
Function ${prefix}UserSid
    Push $0
    Push $1
    Push $2
    Push $3
    StrCpy $userSid ""
    System::Call 'kernel32::GetCurrentProcess() p .r0'
    System::Call 'advapi32::OpenProcessToken(p r0, i 0x0008, *p .r1) i .r2' ; TOKEN_QUERY
    ${If} $2 <> 0
        System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r3)' ; TokenUser: its size
        System::Alloc $3
        Pop $0
        System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r0, i r3, *i .r3) i .r2'
        ${If} $2 <> 0
            System::Call '*$0(p .r3)' ; TOKEN_USER.User.Sid
            System::Call 'advapi32::ConvertSidToStringSidW(p r3, *p .r2) i .r3'
            ${If} $3 <> 0
                System::Call '*$2(&w${NSIS_MAX_STRLEN} .r3)'
                StrCpy $userSid $3
                System::Call 'kernel32::LocalFree(p r2)'
            ${EndIf}
        ${EndIf}
        System::Free $0
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro QUORVEL_USER_SID_FUNCTION ""
!insertmacro QUORVEL_USER_SID_FUNCTION "un."

; Stack: a handle to a named object. $0: 1 when the user owns it; another user may have made one by the
; user's name first.
!macro QUORVEL_OWNED_BY_USER_FUNCTION prefix
Function ${prefix}OwnedByUser
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    StrCpy $0 0
    ; SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION
    System::Call 'advapi32::GetSecurityInfo(p R0, i 6, i 1, *p .R1, p 0, p 0, p 0, *p .R2) i .R3'
    ${If} $R3 = 0
        System::Call 'advapi32::ConvertSidToStringSidW(p R1, *p .R1) i .R3'
        ${If} $R3 <> 0
            System::Call '*$R1(&w${NSIS_MAX_STRLEN} .R3)'
            System::Call 'kernel32::LocalFree(p R1)'
            ${If} $userSid != ""
            ${AndIf} $R3 == $userSid
                StrCpy $0 1
            ${EndIf}
        ${EndIf}
        System::Call 'kernel32::LocalFree(p R2)'
    ${EndIf}
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd
!macroend
!insertmacro QUORVEL_OWNED_BY_USER_FUNCTION ""
!insertmacro QUORVEL_OWNED_BY_USER_FUNCTION "un."

; $0: 1 when the program runs in this session.
!macro QUORVEL_IS_RUNNING prefix
    System::Call 'kernel32::OpenMutexW(i 0x00120000, i 0, w "${INSTANCE_MUTEX}$userSid") p .r1' ; SYNCHRONIZE, READ_CONTROL
    ${If} $1 P<> 0
        Push $1
        Call ${prefix}OwnedByUser
        System::Call 'kernel32::CloseHandle(p r1)'
    ${Else}
        StrCpy $0 0
    ${EndIf}
!macroend

; Asks a running program to end and waits up to ten seconds for it; then asks the user to close it (silent: the
; setup gives up with exit code 2, so that no file is replaced under a running program). $0: 1 when it ran.
!macro QUORVEL_END_PROGRAM_FUNCTION prefix
Function ${prefix}EndProgram
    Push $2
    Call ${prefix}UserSid
    !insertmacro QUORVEL_IS_RUNNING "${prefix}"
    StrCpy $2 $0
    ${If} $2 = 1
        DetailPrint "Asking ${PRODUCT} to end"
        ${Do}
            !insertmacro QUORVEL_ASK_PROGRAM_TO_END "${prefix}"
            ${For} $R9 1 100
                !insertmacro QUORVEL_IS_RUNNING "${prefix}"
                ${IfThen} $0 = 0 ${|} ${Break} ${|}
                Sleep 100
            ${Next}
            ${If} $0 = 0
                ${Break}
            ${EndIf}
            ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                    "${PRODUCT} is still running. Close it (in the notification area, choose Exit), then choose Retry." \
                    /SD IDCANCEL IDRETRY`
                SetErrorLevel 2
                Quit
            ${EndIf}
        ${Loop}
    ${EndIf}
    StrCpy $0 $2
    Pop $2
FunctionEnd
!macroend
!insertmacro QUORVEL_END_PROGRAM_FUNCTION ""
!insertmacro QUORVEL_END_PROGRAM_FUNCTION "un."

; The shell link the program's "Create autostart icon" writes (src/platform/shortcuts_win32.cpp), made with the
; same calls in the same order, so that the setup and the program never disagree about it.
; Stack: the link file. $0: 1 when it was written.
Function WriteAutostartLink
    Exch $R0
    Push $R1
    Push $R2
    Push $1
    StrCpy $0 0
    System::Call 'ole32::CoInitialize(p 0)'
    System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
        g "{000214F9-0000-0000-C000-000000000046}", *p .R1) i .r1' ; CLSID_ShellLink, IShellLinkW
    ${If} $1 = 0
        System::Call '$R1->11(w "/minimize")'                  ; SetArguments
        System::Call '$R1->15(i 0)'                            ; SetShowCmd
        System::Call '$R1->9(w "$INSTDIR\")'                   ; SetWorkingDirectory
        System::Call '$R1->20(w "$INSTDIR\${EXE}")'            ; SetPath
        System::Call '$R1->7(w "Quorvel Updater for Quorvel")' ; SetDescription
        System::Call '$R1->13(i 0)'                            ; SetHotkey
        System::Call '$R1->17(w "", i 0)'                      ; SetIconLocation
        System::Call '$R1->0(g "{0000010B-0000-0000-C000-000000000046}", *p .R2) i .r1' ; IPersistFile
        ${If} $1 = 0
            System::Call '$R2->6(w R0, i 1) i .r1'             ; Save
            ${IfThen} $1 = 0 ${|} StrCpy $0 1 ${|}
            System::Call '$R2->2()'
        ${EndIf}
        System::Call '$R1->2()'
    ${EndIf}
    Pop $1
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd

; Stack: a link file. $0: 1 when it starts this installation's program.
!macro QUORVEL_LINK_IS_OURS_FUNCTION prefix
Function ${prefix}LinkIsOurs
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    Push $1
    StrCpy $0 0
    ${If} ${FileExists} $R0
        System::Call 'ole32::CoInitialize(p 0)'
        System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
            g "{000214F9-0000-0000-C000-000000000046}", *p .R1) i .r1'
        ${If} $1 = 0
            System::Call '$R1->0(g "{0000010B-0000-0000-C000-000000000046}", *p .R2) i .r1'
            ${If} $1 = 0
                System::Call '$R2->5(w R0, i 0) i .r1'                  ; Load, STGM_READ
                ${If} $1 = 0
                    System::Call '$R1->3(w .R3, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r1' ; GetPath
                    ${If} $1 = 0
                    ${AndIf} $R3 == "$INSTDIR\${EXE}"
                        StrCpy $0 1
                    ${EndIf}
                ${EndIf}
                System::Call '$R2->2()'
            ${EndIf}
            System::Call '$R1->2()'
        ${EndIf}
    ${EndIf}
    Pop $1
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd
!macroend
!insertmacro QUORVEL_LINK_IS_OURS_FUNCTION ""
!insertmacro QUORVEL_LINK_IS_OURS_FUNCTION "un."

Section "${PRODUCT}" SecProgram
    SectionIn RO
    Call EndProgram
    StrCpy $wasRunning $0
    ; An earlier version's own uninstaller takes its files away first, so that none of them is left over: the
    ; one its Apps & features entry names, in the folder the entry names. Whatever else is in the chosen
    ; folder, an "uninstall.exe" too, is not ours to run.
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "UninstallString"
    ${If} $R0 != ""
    ${AndIf} $R1 == '"$R0\uninstall.exe"'
    ${AndIf} ${FileExists} "$R0\uninstall.exe"
        DetailPrint "Removing the files of the installed version"
        ExecWait '"$R0\uninstall.exe" /S /FILESONLY _?=$R0'
    ${EndIf}

    SetOutPath "$INSTDIR"
    File /r "${SOURCE_DIR}\*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${LINK_NAME}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" \
        "Keep the Quorvel tools up to date and start them"

    ; As the family's tools register themselves: the program finds its own version through it.
    WriteRegStr HKCU "${PROGRAM_KEY}" "Path" "$INSTDIR\${EXE}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${DISPLAY_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start ${PRODUCT} when I log in" SecAutostart
    Push "$SMSTARTUP\${LINK_NAME}"
    Call WriteAutostartLink
SectionEnd

Section "-Finish"
    ; Not chosen: a log-on link that starts this program goes (one of another program's stays).
    ${IfNot} ${SectionIsSelected} ${SecAutostart}
        Push "$SMSTARTUP\${LINK_NAME}"
        Call LinkIsOurs
        ${IfThen} $0 = 1 ${|} Delete "$SMSTARTUP\${LINK_NAME}" ${|}
    ${EndIf}
    ${If} $wasRunning = 1
        Exec '"$INSTDIR\${EXE}" /minimize'
    ${EndIf}
SectionEnd

Function .onInit
    ; The start at log-in as it is now: an upgrade keeps it unless the command line says otherwise.
    Push "$SMSTARTUP\${LINK_NAME}"
    Call LinkIsOurs
    StrCpy $autostartBefore $0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AUTOSTART=" $R1
    ${IfNot} ${Errors}
        ${If} $R1 == "yes"
            StrCpy $autostartBefore 1
        ${ElseIf} $R1 == "no"
            StrCpy $autostartBefore 0
        ${EndIf}
    ${EndIf}
    ${If} $autostartBefore = 1
        SectionSetFlags ${SecAutostart} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

Var filesOnly

Section "un.${PRODUCT}" SecUnProgram
    SectionIn RO
    ${IfThen} $filesOnly != 1 ${|} Call un.EndProgram ${|}
    ; An ended program lets go of its mutex a moment before its process, and the files it has open, have gone
    ; (on a busy machine, longer than the deletes took): what is still in use is tried again, for ten seconds.
    ${For} $R9 1 50
        ClearErrors
        !insertmacro QUORVEL_REMOVE_FILES
        ${IfNot} ${Errors}
            ${Break}
        ${EndIf}
        Sleep 200
    ${Next}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$LOCALAPPDATA\Programs" ; made by the first per-user setup, if no other program is there
    ${If} $filesOnly != 1
        Delete "$SMPROGRAMS\${LINK_NAME}"
        ; The program's own links (autostart, desktop), where they start this installation.
        Push "$SMSTARTUP\${LINK_NAME}"
        Call un.LinkIsOurs
        ${IfThen} $0 = 1 ${|} Delete "$SMSTARTUP\${LINK_NAME}" ${|}
        Push "$DESKTOP\${LINK_NAME}"
        Call un.LinkIsOurs
        ${IfThen} $0 = 1 ${|} Delete "$DESKTOP\${LINK_NAME}" ${|}
        DeleteRegValue HKCU "${PROGRAM_KEY}" "Path"
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
SectionEnd

Section /o "un.My settings (the tools I know, my choices)" SecUnSettings
    ${IfThen} $filesOnly != 1 ${|} DeleteRegKey HKCU "${SETTINGS_KEY}" ${|}
SectionEnd

Section "-un.Tidy"
    DeleteRegKey /ifempty HKCU "${PROGRAM_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Quorvel"
SectionEnd

Function un.onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/FILESONLY" $R1
    ${IfNot} ${Errors}
        StrCpy $filesOnly 1
    ${EndIf}
FunctionEnd
