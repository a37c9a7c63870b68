; The Windows installer: telvis.exe, its help text and icon, a Start menu entry and an
; uninstaller, installed for the user who runs it (no administrator rights asked) under
; %LOCALAPPDATA%\Programs\Telvis. The user's records (%LOCALAPPDATA%\Telvis) are never touched,
; and the uninstaller says where they are kept.
; Built by makensis from data/windows/CMakeLists.txt, which defines VERSION, EXE, HELP, ICON,
; LICENSE and OUTFILE.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Telvis"

Name "Telvis"
Caption "Telvis ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Telvis"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Telvis ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Telvis"
VIAddVersionKey "FileDescription" "Remote front panel for the TELVIS waveform monitor"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "See LICENSE.txt"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!include "MUI2.nsh"

; The licence is shown for information: the GPL asks for no acceptance, so the page goes on
; with Next, not "I Agree".
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "Telvis is free software under the GNU General Public License."
!define MUI_LICENSEPAGE_TEXT_TOP "The licence, for your information:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "It asks for no acceptance to install or use Telvis. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The last page offers to start the program (a silent install starts nothing).
!define MUI_FINISHPAGE_RUN "$INSTDIR\telvis.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Telvis"
!insertmacro MUI_PAGE_FINISH

; The uninstaller says that the records stay, and where.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Telvis will be removed from your computer. Your records (the settings, the memories and the gains) are kept in $LOCALAPPDATA\Telvis; remove that folder yourself if you no longer want them."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Telvis"
  SetOutPath "$INSTDIR"
  File "/oname=telvis.exe" "${EXE}"
  File "/oname=TELVIS.HLP" "${HELP}"
  File "/oname=telvis.ico" "${ICON}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Telvis.lnk" "$INSTDIR\telvis.exe" "" "$INSTDIR\telvis.ico" 0
  ; The entry in the user's list of installed programs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Telvis"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\telvis.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Telvis.lnk"
  Delete "$INSTDIR\telvis.exe"
  Delete "$INSTDIR\TELVIS.HLP"
  Delete "$INSTDIR\telvis.ico"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "Your records are kept in $LOCALAPPDATA\Telvis."
SectionEnd
