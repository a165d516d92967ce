; The Windows installer: Tolvane into Program Files (64-bit), which only
; administrators can write, with a Start-menu shortcut, an entry under Apps
; that uninstalls it, the record's folder %ProgramData%\Tolvane and, unless
; the box is cleared (/AUTOSTART=0 in a silent install), a task in Task
; Scheduler that runs Tolvane --unattended at each start of Windows
; (tolvane-task.xml). Built on Linux by scripts/package-windows:
;   makensis -DRELEASE_NSH=... -DFILES_NSH=... -DLICENSE=... -DICON=... -DOUTFILE=... tolvane.nsi
; RELEASE_NSH defines VERSION and PUBLISHER (from project(), made by CMake);
; FILES_NSH the macros InstallFiles and UninstallFiles, made from the
; program's folder, so that the uninstaller removes exactly what was put in.

Unicode true
; 64-bit: the program is, and its folder is the 64-bit Program Files.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "WordFunc.nsh"
!include "${RELEASE_NSH}"
!include "${FILES_NSH}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"
!define SETTINGS_KEY "SOFTWARE\Tolvane"
!define TASK "Tolvane"
; Administrators and SYSTEM write the record, users read it: by SID, as
; the names differ from one language of Windows to the next.
!define ADMINISTRATORS "*S-1-5-32-544"
!define SYSTEM "*S-1-5-18"
!define USERS "*S-1-5-32-545"
!define RECORD_RIGHTS "${ADMINISTRATORS}:(OI)(CI)F ${SYSTEM}:(OI)(CI)F ${USERS}:(OI)(CI)RX"

Name "Tolvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tolvane"
; The installer writes Program Files and HKLM; the program itself keeps
; asInvoker and is run as administrator only to set the clock.
RequestExecutionLevel admin
BrandingText "Tolvane ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Tolvane"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Tolvane ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT licence, see LICENSE.txt"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
Page custom AutostartPage AutostartPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the fall-back; Windows' display language picks the other.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString AutostartTitle ${LANG_ENGLISH} "Clock at start-up"
LangString AutostartTitle ${LANG_JAPANESE} "起動時の時刻合わせ"
LangString AutostartSubtitle ${LANG_ENGLISH} "Tolvane can set the clock from the receiver before anyone logs on."
LangString AutostartSubtitle ${LANG_JAPANESE} "ログオンの前に、受信機から時計を合わせることができます。"
LangString AutostartBox ${LANG_ENGLISH} "Set the clock each time Windows starts"
LangString AutostartBox ${LANG_JAPANESE} "Windows の起動のたびに時計を合わせる"
LangString AutostartNote ${LANG_ENGLISH} "A task in Task Scheduler runs Tolvane without a window 30 seconds after each start of Windows. It waits up to five minutes for the receiver and adds a line for each run to %ProgramData%\Tolvane\clock.csv."
LangString AutostartNote ${LANG_JAPANESE} "Windows の起動から 30 秒後に、タスク スケジューラのタスクが Tolvane をウィンドウなしで実行します。受信機を最大 5 分間待ち、実行のたびに %ProgramData%\Tolvane\clock.csv に 1 行を書き加えます。"
LangString AutostartOptionBad ${LANG_ENGLISH} "/AUTOSTART= takes 0 or 1, not $\"$1$\"."
LangString AutostartOptionBad ${LANG_JAPANESE} "/AUTOSTART= には 0 か 1 を指定してください ($\"$1$\" は指定できません)。"
LangString TaskFailed ${LANG_ENGLISH} "The task that sets the clock at each start of Windows could not be registered (schtasks, exit status $0): $1"
LangString TaskFailed ${LANG_JAPANESE} "Windows の起動のたびに時計を合わせるタスクを登録できませんでした (schtasks、終了コード $0): $1"
LangString RecordFolderFailed ${LANG_ENGLISH} "The access rights of $APPDATA\Tolvane could not be set (icacls, exit status $0): $1"
LangString RecordFolderFailed ${LANG_JAPANESE} "$APPDATA\Tolvane のアクセス権を設定できませんでした (icacls、終了コード $0): $1"

; 1 when the task is to be registered, 0 when it is to go.
Var Autostart
Var AutostartBox

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; Always Program Files, whatever /D says: a folder that other users can
  ; write would hand them the administrator's next run.
  StrCpy $INSTDIR "$PROGRAMFILES64\Tolvane"

  ; The box starts as the installed release left it, so that an upgrade
  ; keeps the choice, silent or not; on a first install it is on.
  StrCpy $Autostart 1
  ClearErrors
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "Autostart"
  ${IfNot} ${Errors}
  ${AndIf} $0 == 0
    StrCpy $Autostart 0
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "0"
    ${OrIf} $1 == "1"
      StrCpy $Autostart $1
    ${Else}
      ; A mistyped "no" must not register the task.
      MessageBox MB_ICONSTOP "$(AutostartOptionBad)" /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Function AutostartPage
  !insertmacro MUI_HEADER_TEXT "$(AutostartTitle)" "$(AutostartSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "$(AutostartBox)"
  Pop $AutostartBox
  ${If} $Autostart == 1
    ${NSD_Check} $AutostartBox
  ${EndIf}
  ${NSD_CreateLabel} 0 20u 100% 40u "$(AutostartNote)"
  Pop $0
  nsDialogs::Show
FunctionEnd

Function AutostartPageLeave
  ${NSD_GetState} $AutostartBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Autostart 1
  ${Else}
    StrCpy $Autostart 0
  ${EndIf}
FunctionEnd

; What could not be done is said (and in a silent install shows in the exit
; status); the files are installed all the same.
!macro Complain TEXT
  DetailPrint "${TEXT}"
  MessageBox MB_ICONEXCLAMATION "${TEXT}" /SD IDOK
  SetErrorLevel 2
!macroend

; The record's folder: SYSTEM appends to it at each start, so no user may
; change what is there or keep a file of their own in it. Its owner and
; everything inside go to the administrators (the folder may have been made
; by a user before), everything inside inherits only from the folder, and
; the folder has its own rights.
Function MakeRecordFolder
  CreateDirectory "$APPDATA\Tolvane"
  nsExec::ExecToStack '"$SYSDIR\icacls.exe" "$APPDATA\Tolvane" /setowner ${ADMINISTRATORS} /T /C /Q'
  Pop $0
  Pop $1
  ${If} $0 == 0
    nsExec::ExecToStack '"$SYSDIR\icacls.exe" "$APPDATA\Tolvane" /reset /T /C /Q'
    Pop $0
    Pop $1
  ${EndIf}
  ${If} $0 == 0
    nsExec::ExecToStack '"$SYSDIR\icacls.exe" "$APPDATA\Tolvane" /inheritance:r /grant:r ${RECORD_RIGHTS} /Q'
    Pop $0
    Pop $1
  ${EndIf}
  ${If} $0 != 0
    !insertmacro Complain "$(RecordFolderFailed)"
  ${EndIf}
FunctionEnd

; The task's definition is tolvane-task.xml with the install folder filled
; in, kept beside the program as what was registered. Written as UTF-16,
; which schtasks reads on every Windows; line by line, as a line is short
; and the whole is longer than the installer's strings.
Function RegisterTask
  InitPluginsDir
  File "/oname=$PLUGINSDIR\tolvane-task.xml" "${__FILEDIR__}\tolvane-task.xml"
  ClearErrors
  FileOpen $2 "$PLUGINSDIR\tolvane-task.xml" r
  FileOpen $3 "$INSTDIR\tolvane-task.xml" w
  ${IfNot} ${Errors}
    FileWriteWord $3 0xFEFF
    ${Do}
      ClearErrors
      FileRead $2 $4
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      ${WordReplace} $4 "@INSTDIR@" "$INSTDIR" "+" $4
      FileWriteUTF16LE $3 $4
    ${Loop}
  ${EndIf}
  FileClose $2
  FileClose $3
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Create /XML "$INSTDIR\tolvane-task.xml" /TN ${TASK} /F'
  Pop $0
  Pop $1
  ${If} $0 != 0
    !insertmacro Complain "$(TaskFailed)"
  ${EndIf}
FunctionEnd

Section
  ; An older install goes first, through its own uninstaller (in place, so
  ; that it can be waited for), so that none of its files stay behind.
  ; /UPGRADE: the task and the receiver's delay stay.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S /UPGRADE _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts the program in its own folder.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Tolvane.lnk" "$INSTDIR\Tolvane.exe" "" "$INSTDIR\Tolvane.exe" 0

  Call MakeRecordFolder
  ${If} $Autostart == 1
    Call RegisterTask
  ${Else}
    nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Delete /TN ${TASK} /F'
    Pop $0
    Pop $1
    Delete "$INSTDIR\tolvane-task.xml"
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tolvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tolvane.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Autostart" $Autostart
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; 1 when the installer of a newer release runs this uninstaller first.
Var Upgrade

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPGRADE" $1
  ${If} ${Errors}
    StrCpy $Upgrade 0
  ${Else}
    StrCpy $Upgrade 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; An upgrade keeps what the user chose and measured; the record in
  ; %ProgramData%\Tolvane is theirs and always stays.
  ${If} $Upgrade == 0
    nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Delete /TN ${TASK} /F'
    Pop $0
    Pop $1
    DeleteRegValue HKLM "${SETTINGS_KEY}" "ReceiverDelay"
    DeleteRegKey /ifempty HKLM "${SETTINGS_KEY}"
  ${EndIf}
  Delete "$SMPROGRAMS\Tolvane.lnk"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\tolvane-task.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
