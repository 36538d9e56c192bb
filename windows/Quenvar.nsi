; Installer of the plug-in into an installed 7-Zip for Windows, built by
; tools/build-windows with Debian's makensis:
;
;   makensis -DARCH=x64|x86 -DVERSION=1.0 -DDIST=OUTDIR -DOUTFILE=setup.exe Quenvar.nsi
;
; DIST is the build's output folder (DIST\Codecs\...). The installer finds
; 7-Zip through HKLM\SOFTWARE\7-Zip in the registry view of its own bitness
; (value Path64, then Path, for x64; Path for x86), refuses a 7-Zip whose 7z.dll
; is of the other bitness, copies the plug-in, its WavPack library and the texts
; into 7-Zip's Codecs folder, and writes Quenvar-Uninstall.exe beside 7z.exe
; with its entry under Add/Remove Programs. /S installs and uninstalls silently.
;
; Exit codes: 0 installed; 2 refused (no 7-Zip, another bitness; the reason
; in a message box, or only the exit code with /S); 1 cancelled or failed.

Unicode true
!include LogicLib.nsh
!include x64.nsh

!ifndef ARCH | VERSION | DIST | OUTFILE
  !error "define ARCH, VERSION, DIST and OUTFILE"
!endif
!if ${ARCH} == x64
  !define PLUGIN "Quenvar.dll"
  !define MACHINE 34404 ; 0x8664
  !define BITS 64
  !define OTHER_BITS 32
  !define OTHER_ARCH x86
!else if ${ARCH} == x86
  !define PLUGIN "Quenvar.32.dll"
  !define MACHINE 332 ; 0x014C
  !define BITS 32
  !define OTHER_BITS 64
  !define OTHER_ARCH x64
!else
  !error "ARCH must be x64 or x86"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenvar-${ARCH}"
!define UNINSTALLER "Quenvar-Uninstall.exe"

Name "Quenvar ${VERSION} for 7-Zip (${ARCH})"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "Quenvar"
VIAddVersionKey /LANG=1033 "FileDescription" "Quenvar ${VERSION} (${ARCH}) installer for 7-Zip"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The Quenvar developers"

Page license
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LicenseData "${DIST}\Codecs\Quenvar-License.txt"

; Ends the installer with exit code 2 and the reason (shown unless silent).
!macro Refuse TEXT
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; $R0 := the machine field of the PE header of the file $R1, or 0.
Function MachineOfFile
  Push $R2
  Push $R3
  StrCpy $R0 0
  ClearErrors
  FileOpen $R2 $R1 r
  ${IfNot} ${Errors}
    FileSeek $R2 60 SET
    FileReadByte $R2 $R3
    FileReadByte $R2 $R0
    IntOp $R0 $R0 << 8
    IntOp $R3 $R3 + $R0
    IntOp $R3 $R3 + 4
    FileSeek $R2 $R3 SET
    FileReadByte $R2 $R0
    FileReadByte $R2 $R3
    IntOp $R3 $R3 << 8
    IntOp $R0 $R0 + $R3
    FileClose $R2
  ${EndIf}
  Pop $R3
  Pop $R2
FunctionEnd

; $R0 := 7-Zip's folder from the current registry view (without the trailing
; backslash 7-Zip's own installer writes), or "".
Function SevenZipFolder
  Push $R1
  ReadRegStr $R0 HKLM "SOFTWARE\7-Zip" "Path${BITS}"
  ${If} $R0 == ""
    ReadRegStr $R0 HKLM "SOFTWARE\7-Zip" "Path"
  ${EndIf}
  StrCpy $R1 $R0 1 -1
  ${If} $R1 == "\"
    StrCpy $R0 $R0 -1
  ${EndIf}
  Pop $R1
FunctionEnd

Function .onInit
  !if ${BITS} == 64
    ${IfNot} ${RunningX64}
      !insertmacro Refuse "This is the installer for 64-bit 7-Zip, and this Windows is 32-bit.$\r$\nUse the x86 installer."
    ${EndIf}
    SetRegView 64
  !else
    SetRegView 32
  !endif
  Call SevenZipFolder
  ${If} $R0 == ""
    ; Only for the message: a 7-Zip in the other view is of the other bitness.
    ${If} ${RunningX64}
      SetRegView ${OTHER_BITS}
      Call SevenZipFolder
      SetRegView ${BITS}
      ${If} $R0 != ""
        !insertmacro Refuse "The 7-Zip installed in $R0 is the ${OTHER_BITS}-bit one; this installer is for ${BITS}-bit 7-Zip.$\r$\nUse the ${OTHER_ARCH} installer."
      ${EndIf}
    ${EndIf}
    !insertmacro Refuse "No ${BITS}-bit 7-Zip was found (no folder under HKLM\SOFTWARE\7-Zip in the registry).$\r$\nInstall 7-Zip first."
  ${EndIf}
  StrCpy $INSTDIR $R0
  StrCpy $R1 "$INSTDIR\7z.dll"
  ${IfNot} ${FileExists} $R1
    !insertmacro Refuse "7-Zip's folder $INSTDIR from the registry holds no 7z.dll."
  ${EndIf}
  Call MachineOfFile
  ${If} $R0 <> ${MACHINE}
    !insertmacro Refuse "The 7-Zip installed in $INSTDIR is not the ${BITS}-bit one; this installer is for ${BITS}-bit 7-Zip.$\r$\nUse the ${OTHER_ARCH} installer."
  ${EndIf}
FunctionEnd

Section "Quenvar"
  SetOutPath "$INSTDIR\Codecs"
  File "${DIST}\Codecs\${PLUGIN}"
  File "${DIST}\Codecs\Quenvar-License.txt"
  File "${DIST}\Codecs\Quenvar-Readme.txt"
  SetOutPath "$INSTDIR\Codecs\WavPack"
  File "${DIST}\Codecs\WavPack\wavpackdll.dll"
  File "${DIST}\Codecs\WavPack\WavPack-License.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quenvar ${VERSION} for 7-Zip (${ARCH})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Quenvar developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\Codecs"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  !if ${BITS} == 64
    SetRegView 64
  !else
    SetRegView 32
  !endif
FunctionEnd

; The uninstaller lies in 7-Zip's folder, which is its $INSTDIR. Folders are
; removed only when nothing else is left in them.
Section "Uninstall"
  Delete "$INSTDIR\Codecs\${PLUGIN}"
  Delete "$INSTDIR\Codecs\Quenvar-License.txt"
  Delete "$INSTDIR\Codecs\Quenvar-Readme.txt"
  Delete "$INSTDIR\Codecs\WavPack\wavpackdll.dll"
  Delete "$INSTDIR\Codecs\WavPack\WavPack-License.txt"
  RMDir "$INSTDIR\Codecs\WavPack"
  RMDir "$INSTDIR\Codecs"
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
