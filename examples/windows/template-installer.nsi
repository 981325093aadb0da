; An installer for a package that ships project templates and registers them with tavo-projects:
; on install it adds the templates, on uninstall it removes them again, and on an upgrade, a
; downgrade or a reinstall it first removes the templates of the version installed before (from
; that version's file, before it is replaced), so that a template the new version no longer ships
; is gone and one that both ship stays. The installer makes the database's folder; the tool makes
; the database where it is missing (--create), and never replaces one. The tool runs unattended
; (--non-interactive), so it never waits for a person, silent (/S) or not; being an option of the
; call, that holds for the tool alone, not for all else the installer starts. A failed add fails
; the install, the database left as it was; a failed remove never keeps the package from being
; uninstalled: it is reported and the uninstall goes on.
;
; What the tool says goes into the installer's details, line by line. Redirected, the tool writes
; UTF-8, which nsExec would read in the ANSI code page; so the tool runs with its output in a
; file, which is converted from UTF-8 with MultiByteToWideChar (System plug-in) and then read.
; A silent install or uninstall (/S), whose details nobody sees, also appends each call to the log
; %ProgramData%\tavo-projects\Example Templates.log (UTF-16LE with a byte order mark, CR LF, as
; Notepad and PowerShell read it): a line with the local time and the command line, the tool's
; lines, its exit status, and the message of an install that failed.
;
; Build: makensis /NOCD /DTOOL=path\to\tavo-projects.exe /DTEMPLATES=path\to\templates.xml
;          [/DOUTFILE=example-templates-setup.exe] template-installer.nsi
; This example ships the tool beside its templates; a package that relies on an installed
; tavo-projects sets Tool to where that one is.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef TOOL
  !define TOOL "tavo-projects.exe"
!endif
!ifndef TEMPLATES
  !define TEMPLATES "..\new-projects.xml"
!endif
!ifndef OUTFILE
  !define OUTFILE "example-templates-setup.exe"
!endif
!define PRODUCT "Example Templates"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ExampleTemplates"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the version installed before is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Tool
Var Database
Var TemplateFile
Var Log

; The database is the machine's, kept in ProgramData, where every package's installer finds it.
!macro Paths
  SetShellVarContext all
  StrCpy $Tool "$INSTDIR\tavo-projects.exe"
  StrCpy $Database "$APPDATA\tavo-projects\projects.xml"
  StrCpy $TemplateFile "$INSTDIR\templates.xml"
  ; Beside the database, where it outlives the package, named for the package.
  StrCpy $Log "$APPDATA\tavo-projects\${PRODUCT}.log"
!macroend

; Calls the function FUNCTION, or its uninstaller's twin un.FUNCTION in the uninstaller.
!macro CallFunction FUNCTION
  !ifdef __UNINSTALL__
    Call un.${FUNCTION}
  !else
    Call ${FUNCTION}
  !endif
!macroend

!macro Functions UN
; Appends the line on the stack to the log, where the installer runs silently.
Function ${UN}LogLine
  Exch $R0
  Push $R1
  Push $R2
  ${If} ${Silent}
    CreateDirectory "$APPDATA\tavo-projects"
    ClearErrors
    FileOpen $R1 "$Log" a
    ${IfNot} ${Errors}
      FileSeek $R1 0 END $R2
      ${If} $R2 = 0
        FileWriteWord $R1 0xFEFF
      ${EndIf}
      FileWriteUTF16LE $R1 "$R0$\r$\n"
      FileClose $R1
    ${EndIf}
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Puts the lines of the UTF-8 file on the stack into the details and the log.
Function ${UN}ShowOutput
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  ; The bytes, converted to UTF-16 into a second file, which NSIS reads line by line.
  FileOpen $R7 "$R0.utf16" w
  System::Call 'kernel32::CreateFileW(w "$R0", i 0x80000000, i 7, p 0, i 3, i 0x80, p 0) p .R1'
  System::Call 'kernel32::GetFileSize(p R1, p 0) i .R2'
  ${If} $R2 > 0
    System::Alloc $R2
    Pop $R3
    System::Call 'kernel32::ReadFile(p R1, p R3, i R2, *i .R4, p 0)'
    ; CP_UTF8; a byte sequence that is no character becomes U+FFFD.
    System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p R3, i R4, p 0, i 0) i .R5'
    IntOp $R8 $R5 * 2
    System::Alloc $R8
    Pop $R6
    System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p R3, i R4, p R6, i R5)'
    System::Call 'kernel32::WriteFile(p R7, p R6, i R8, *i, p 0)'
    System::Free $R6
    System::Free $R3
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p R1)'
  FileClose $R7
  FileOpen $R7 "$R0.utf16" r
  ${Do}
    ClearErrors
    FileReadUTF16LE $R7 $R8
    ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
    StrCpy $R1 $R8 1 -1
    ${IfThen} $R1 == "$\n" ${|} StrCpy $R8 $R8 -1 ${|}
    StrCpy $R1 $R8 1 -1
    ${IfThen} $R1 == "$\r" ${|} StrCpy $R8 $R8 -1 ${|}
    DetailPrint "$R8"
    Push "$R8"
    Call ${UN}LogLine
  ${Loop}
  FileClose $R7
  Delete "$R0.utf16"
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Runs the command line on the stack without a window, its standard output and error into a
; file, waits for it and shows what it wrote; its exit status goes into $0 ("error" where it did
; not start).
Function ${UN}RunTool
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  ${GetTime} "" "L" $R1 $R2 $R3 $R4 $R5 $R6 $R7
  Push "$R3-$R2-$R1 $R5:$R6:$R7 $R0"
  Call ${UN}LogLine
  InitPluginsDir
  StrCpy $R1 "$PLUGINSDIR\tavo-projects-output.txt"
  ; SECURITY_ATTRIBUTES: the file's handle is inherited by the tool.
  System::Call '*(&l4, p 0, i 1) p .R2'
  System::Call 'kernel32::CreateFileW(w "$R1", i 0x40000000, i 7, p R2, i 2, i 0x80, p 0) p .R3'
  System::Free $R2
  ; STARTUPINFOW: STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW, SW_HIDE, no standard input, the
  ; file as standard output and standard error. PROCESS_INFORMATION.
  System::Call '*(&l4, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x101, &i2 0, &i2 0, p 0, p 0, p R3, p R3) p .R4'
  System::Call '*(p 0, p 0, i 0, i 0) p .R5'
  ; DETACHED_PROCESS: the tool gets no console (and so no console window, and no console host
  ; that would hold the file open after the tool ended); handles inherited.
  System::Call 'kernel32::CreateProcessW(p 0, w R0, p 0, p 0, i 1, i 0x00000008, p 0, p 0, p R4, p R5) i .R6'
  System::Call 'kernel32::CloseHandle(p R3)'
  ${If} $R6 <> 0
    System::Call '*$R5(p .R7, p .R8)'
    System::Call 'kernel32::WaitForSingleObject(p R7, i -1)'
    System::Call 'kernel32::GetExitCodeProcess(p R7, *i .r0)'
    System::Call 'kernel32::CloseHandle(p R7)'
    System::Call 'kernel32::CloseHandle(p R8)'
  ${Else}
    StrCpy $0 error
  ${EndIf}
  System::Free $R4
  System::Free $R5
  Push $R1
  Call ${UN}ShowOutput
  Delete $R1
  Push "exit status $0"
  Call ${UN}LogLine
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro Functions ""
!insertmacro Functions "un."

; Runs `tavo-projects ARGS` on the database and the templates: its message lands in the details
; (and the log), its status (0 after success, "error" if it could not start) in $0.
!macro TavoProjects ARGS
  Push '"$Tool" --non-interactive ${ARGS} "$Database" "$TemplateFile"'
  !insertmacro CallFunction RunTool
!macroend

; Puts MESSAGE into the details and the log.
!macro Note MESSAGE
  DetailPrint "${MESSAGE}"
  Push "${MESSAGE}"
  !insertmacro CallFunction LogLine
!macroend

; Ends the install with MESSAGE, which goes into the log too.
!macro Fail MESSAGE
  Push "${MESSAGE}"
  !insertmacro CallFunction LogLine
  SetDetailsView show
  Abort "${MESSAGE}"
!macroend

Section "Install"
  !insertmacro Paths
  SetOutPath "$INSTDIR"
  File "/oname=tavo-projects.exe" "${TOOL}"
  ; An upgrade, a downgrade or a reinstall: the templates of the version installed before go out,
  ; read from its own file. Where the database is there but does not load, nothing is replaced.
  ${If} ${FileExists} "$TemplateFile"
    !insertmacro TavoProjects remove
    ${If} $0 != 0
    ${AndIf} ${FileExists} "$Database"
      !insertmacro Fail "tavo-projects remove failed (status $0): the database of predefined projects was not changed."
    ${EndIf}
  ${EndIf}
  File "/oname=templates.xml" "${TEMPLATES}"
  CreateDirectory "$APPDATA\tavo-projects"
  !insertmacro TavoProjects "--create add"
  ${If} $0 != 0
    !insertmacro Fail "tavo-projects add failed (status $0): the database of predefined projects was not changed."
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
SectionEnd

Section "Uninstall"
  !insertmacro Paths
  ; A database that is missing or does not load keeps nobody from uninstalling.
  !insertmacro TavoProjects remove
  ${If} $0 != 0
    !insertmacro Note "tavo-projects remove failed (status $0): the templates stay in the database; the package is removed all the same."
  ${EndIf}
  Delete "$INSTDIR\tavo-projects.exe"
  Delete "$INSTDIR\templates.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
