; An installer for a package that ships project templates and registers them with tavo-projects:
; on install it adds the templates, on uninstall it removes them again, and on an upgrade, a
; downgrade or a reinstall it first removes the templates of the version installed before (from
; that version's file, before it is replaced), so that a template the new version no longer ships
; is gone and one that both ship stays. The installer makes the database's folder; the tool makes
; the database where it is missing (--create), and never replaces one. The tool runs unattended
; (TAVO_NONINTERACTIVE=1), so it never waits for a person, silent (/S) or not; its message goes
; into the installer's details. A failed add fails the install, the database left as it was; a
; failed remove never keeps the package from being uninstalled: it is reported in the details and
; the uninstall goes on.
;
; Build: makensis /NOCD /DTOOL=path\to\tavo-projects.exe /DTEMPLATES=path\to\templates.xml
;          [/DOUTFILE=example-templates-setup.exe] template-installer.nsi
; This example ships the tool beside its templates; a package that relies on an installed
; tavo-projects sets Tool to where that one is.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
!include LogicLib.nsh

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

; The database is the machine's, kept in ProgramData, where every package's installer finds it.
!macro Paths
  SetShellVarContext all
  StrCpy $Tool "$INSTDIR\tavo-projects.exe"
  StrCpy $Database "$APPDATA\tavo-projects\projects.xml"
  StrCpy $TemplateFile "$INSTDIR\templates.xml"
!macroend

; Runs `tavo-projects ARGS` on the database and the templates: its message lands in the details,
; its status (0 after success, "error" if it could not start) in $0.
!macro TavoProjects ARGS
  System::Call 'kernel32::SetEnvironmentVariable(t "TAVO_NONINTERACTIVE", t "1")'
  nsExec::ExecToLog '"$Tool" ${ARGS} "$Database" "$TemplateFile"'
  Pop $0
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
      SetDetailsView show
      Abort "tavo-projects remove failed (status $0): the database of predefined projects was not changed."
    ${EndIf}
  ${EndIf}
  File "/oname=templates.xml" "${TEMPLATES}"
  CreateDirectory "$APPDATA\tavo-projects"
  !insertmacro TavoProjects "--create add"
  ${If} $0 != 0
    SetDetailsView show
    Abort "tavo-projects add failed (status $0): the database of predefined projects was not changed."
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
    DetailPrint "tavo-projects remove failed (status $0): the templates stay in the database; the package is removed all the same."
  ${EndIf}
  Delete "$INSTDIR\tavo-projects.exe"
  Delete "$INSTDIR\templates.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
