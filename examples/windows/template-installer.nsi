; An installer for a package that ships project templates and registers them with tavo-projects:
; on install it creates the database where it is missing and adds the templates, on uninstall it
; removes them again. The tool runs unattended (TAVO_NONINTERACTIVE=1), so it never waits for a
; person, silent (/S) or not; its message goes into the installer's log (the details), and a
; failure of the tool fails the install or the uninstall, the database left as it was.
;
; Build: makensis /DTOOL=path\to\tavo-projects.exe /DTEMPLATES=path\to\templates.xml
;          [/DOUTFILE=setup.exe] template-installer.nsi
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

; Runs `tavo-projects MODE` on the database and the templates. Its message lands in the details;
; a status other than 0 ("error" if it could not start) stops the install or the uninstall.
!macro TavoProjects MODE
  System::Call 'kernel32::SetEnvironmentVariable(t "TAVO_NONINTERACTIVE", t "1")'
  nsExec::ExecToLog '"$Tool" ${MODE} "$Database" "$TemplateFile"'
  Pop $0
  ${If} $0 != 0
    SetDetailsView show
    Abort "tavo-projects ${MODE} failed (status $0): the database of predefined projects was not changed."
  ${EndIf}
!macroend

Section "Install"
  !insertmacro Paths
  SetOutPath "$INSTDIR"
  File "/oname=tavo-projects.exe" "${TOOL}"
  File "/oname=templates.xml" "${TEMPLATES}"
  ${IfNot} ${FileExists} "$Database"
    ; Written beside the database and renamed into place, so that it is never half there.
    CreateDirectory "$APPDATA\tavo-projects"
    FileOpen $1 "$Database.new" w
    FileWrite $1 '<?xml version="1.0" encoding="UTF-8"?>$\r$\n'
    FileWrite $1 "<PredefinedProjects>$\r$\n</PredefinedProjects>$\r$\n"
    FileClose $1
    Rename "$Database.new" "$Database"
  ${EndIf}
  !insertmacro TavoProjects add
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
SectionEnd

Section "Uninstall"
  !insertmacro Paths
  ; With the database gone there is nothing to remove.
  ${If} ${FileExists} "$Database"
    !insertmacro TavoProjects remove
  ${EndIf}
  Delete "$INSTDIR\tavo-projects.exe"
  Delete "$INSTDIR\templates.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
