#!/bin/sh
# Writes a small sample product into a folder: its installation script (install.xml) and
# the files it installs. Pack it with setupkit-pack and install it with setupkit -gui=0.
# With a setupkit program as second argument, the product also installs that program as its
# uninstaller (setupkit.exe, the script's UninstallCmd), so that it can be uninstalled.
# The product adds shortcuts to the start menu and, where the registry names a Lumo Host of
# version 2009 (HKLM\SOFTWARE\Lumo Host: Version, InstallDir), registers its folder in the
# host's plugin.ini.
#   scripts/sample-product.sh <folder> [<setupkit>]
set -e
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 <folder> [<setupkit>]" >&2; exit 2; }
dir=$1
uninstaller=
if [ $# -eq 2 ]; then
  uninstaller='    <FN Dest="[INSTALLDIR]">setupkit.exe</FN>'
fi
mkdir -p "$dir/bin" "$dir/docs"
cat > "$dir/install.xml" <<'XML'
<TessaryGroupInstallation>
  <Desc>
    <ProductDesc>
      <Fullname>Lumo Sample</Fullname>
      <MajorVersion>1</MajorVersion>
      <MinorVersion>0</MinorVersion>
      <MinestVersion>0</MinestVersion>
      <Website>https://lumo.example/sample</Website>
      <InstallHelpURL>https://lumo.example/sample/help.htm</InstallHelpURL>
    </ProductDesc>
  </Desc>
  <Installation>
    <Uninstall>
      <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
      <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
      <UninstallXmlFile>[INSTALLDIR]\uninstall.xml</UninstallXmlFile>
      <UninstallCmd>[INSTALLDIR]\setupkit.exe</UninstallCmd>
    </Uninstall>
    <IniFiles>
      <Add FileName="[HOSTDIR]\plugin.ini" Section="Directories" Key="Lumo Sample" IsPath="1" Condition="[HOSTVERSION]==2009">[INSTALLDIR]\bin</Add>
      <Add FileName="[HOSTDIR]\plugin.ini" Section="Settings" Key="Renderer" Condition="[HOSTVERSION]==2009">Lumo</Add>
    </IniFiles>
    <Shortcuts>
      <Add Type="File" Dest="[STARTMENU]\Lumo Sample" Target="[INSTALLDIR]\bin\lumosample.exe" StartPath="[INSTALLDIR]" Arguments="-open" Description="Lumo Sample">Lumo Sample.lnk</Add>
      <Add Type="URL" Dest="[STARTMENU]\Lumo Sample" Target="https://lumo.example/sample">Lumo Sample on the web.url</Add>
      <Add Type="Uninstall" Dest="[STARTMENU]\Lumo Sample" Description="Remove Lumo Sample">Uninstall Lumo Sample.lnk</Add>
    </Shortcuts>
  </Installation>
  <DefValues>
    <Value Name="PROGRAMFILES" DataType="Registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE/Microsoft/Windows/CurrentVersion">ProgramFilesDir</Value>
    <Value Name="INSTALLDIR" DataType="value">$PROGRAMFILES\Lumo Sample</Value>
    <Value Name="DOCS" DataType="value">1</Value>
    <Value Name="STARTMENU" DataType="value">C:\ProgramData\Start Menu\Programs</Value>
    <Value Name="HOSTVERSION" DataType="Registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE/Lumo Host">Version</Value>
    <Value Name="HOSTDIR" DataType="Registry" RegPlace="HKEY_LOCAL_MACHINE" RegKey="SOFTWARE/Lumo Host">InstallDir</Value>
  </DefValues>
  <FileSet Name="Program">
    <FN Dest="[INSTALLDIR]\bin">bin/lumosample.exe</FN>
    <FN Dest="[INSTALLDIR]\bin">bin/lumosample.dll</FN>
    <FN Dest="[INSTALLDIR]" ExpandVarsInFile="1">uninstall.xml</FN>
UNINSTALLER
  </FileSet>
  <FileSet Name="Docs" Condition="[DOCS]==1">
    <FN Dest="[INSTALLDIR]\docs" ExpandVarsInFile="1">docs/readme.txt</FN>
  </FileSet>
  <Dialogs>
    <Welcome><Text x="10" y="10" w="480" h="40">Welcome to Lumo Sample.\nPress Next to go on.</Text></Welcome>
    <License><Text x="10" y="10" w="480" h="20">Use it well.</Text></License>
    <Options>
      <Field Type="Directory" Label="Install folder">INSTALLDIR</Field>
      <Field Type="CheckBox" Label="Documentation">DOCS</Field>
    </Options>
    <RunningApps><TestApp>lumosample.exe</TestApp></RunningApps>
    <CopyProgress><Text Name="Destination" x="10" y="15" w="480" h="16"></Text><Progress Name="Overall" x="10" y="40" w="480" h="20"></Progress><List Name="Destfilelist" x="10" y="70" w="480" h="240"></List></CopyProgress>
    <Finish><Text x="10" y="10" w="480" h="20">Lumo Sample is installed.</Text></Finish>
    <BadFinish Special="1"><Text x="10" y="10" w="480" h="20">The installation did not succeed.</Text></BadFinish>
  </Dialogs>
</TessaryGroupInstallation>
XML
if [ -n "$uninstaller" ]; then
  cp "$2" "$dir/setupkit.exe"
  sed -i "s|^UNINSTALLER\$|$uninstaller|" "$dir/install.xml"
else
  sed -i '/^UNINSTALLER$/d' "$dir/install.xml"
fi
printf 'LUMO-SAMPLE-PROGRAM\n' > "$dir/bin/lumosample.exe"
awk 'BEGIN { for (i = 0; i < 2000; i++) printf "%08x sample library line %d\n", i * 2654435761 % 4294967296, i }' \
  > "$dir/bin/lumosample.dll"
cat > "$dir/uninstall.xml" <<'XML'
<TessaryGroupInstallation>
  <Desc><ProductDesc><Fullname>Lumo Sample</Fullname></ProductDesc></Desc>
  <DefValues><Value Name="INSTALLDIR" DataType="value"></Value></DefValues>
  <UninstallDialogs>
    <CopyProgress><List Name="Destfilelist" x="10" y="10" w="480" h="300"></List></CopyProgress>
    <Finish><Text x="10" y="10" w="480" h="20">Lumo Sample was removed.</Text></Finish>
  </UninstallDialogs>
</TessaryGroupInstallation>
XML
printf 'Lumo Sample, installed in [INSTALLDIR].\n' > "$dir/docs/readme.txt"
