#!/usr/bin/env bash
# Packs the sample product into a setup program, installs it in the console into a private
# sandbox (the Windows drives and registry of the system layer), lists what it installed and
# registered, then uninstalls it through the registered command and shows the sandbox is empty
# of it again.
# Usage: bash 70-setupkit.sh <build dir> <sample dir>
#   Its files go to <sample dir>/setupkit, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/setupkit, which it first removes with everything in it" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$2/setupkit
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
bash "$root/scripts/sample-product.sh" "$out/product" "$build/bin/setupkit" >/dev/null
"$build/bin/setupkit-pack" "$out/product/install.xml" "$out/product" "$out/sample-setup"
export LUMO_WIN32_ROOT="$out/sandbox"
mkdir -p "$LUMO_WIN32_ROOT/c/Program Files"
"$build/bin/lumo-reg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion' ProgramFilesDir sz 'C:\Program Files'
echo "$ printf '\\n\\n' | sample-setup -gui=0"
printf '\n\n' | "$out/sample-setup" -gui=0
installed="$LUMO_WIN32_ROOT/c/Program Files/Lumo Sample"
echo "installed:"
(cd "$installed" && find . -type f | sort)
echo "registered:"
"$build/bin/lumo-reg" dump | grep -A3 'Uninstall\\Lumo Sample' || true
echo "$ setupkit.exe -uninstall=... -uninstallApp=\"Lumo Sample\" -gui=0"
"$installed/setupkit.exe" '-uninstall="C:\Program Files\Lumo Sample\install.log"' \
  '-uninstallApp="Lumo Sample"' -gui=0
# The uninstaller runs from a copy of itself and ends after the installation is gone.
for _ in $(seq 100); do [ -e "$installed" ] || break; sleep 0.1; done
if [ -e "$installed" ]; then
  echo "the product's folder is still there" >&2
  exit 1
fi
echo "uninstalled: $installed is gone"
