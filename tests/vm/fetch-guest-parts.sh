#!/usr/bin/env bash
# Fetches, once, what the driver test's virtual machine boots into the folder given: Debian's
# kernel with its USB host and USB-serial modules, and a static busybox. The packages are
# downloaded and only the files needed taken out of them; nothing is installed (installing a
# kernel package would spend minutes building an initramfs for this machine).
set -euo pipefail
cache=$1
[ -f "$cache/ready" ] && exit 0
mkdir -p "$cache"
cd "$cache"
modules=(usb-common usbcore xhci-hcd xhci-pci uhci-hcd usbserial ftdi_sio)

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
kernel=$(kernel_package)
if [ -z "$kernel" ]; then
    # A machine whose package lists were never fetched knows no kernel package yet.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    kernel=$(kernel_package)
fi
if [ -z "$kernel" ]; then
    echo "no Debian kernel package: apt-cache depends linux-image-amd64 names none" >&2
    exit 1
fi

rm -rf download unpacked
mkdir download unpacked
(cd download && apt-get download -q "$kernel" busybox-static)
dpkg-deb --fsys-tarfile download/"$kernel"_*.deb |
    tar -x -C unpacked --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*'
dpkg-deb --fsys-tarfile download/busybox-static_*.deb | tar -x -C unpacked ./bin/busybox

cp unpacked/boot/vmlinuz-* vmlinuz
cp unpacked/bin/busybox busybox
mkdir -p modules
for m in "${modules[@]}"; do
    found=$(find unpacked/lib/modules -name "$m.ko" | head -n 1)
    if [ -z "$found" ]; then
        echo "module $m.ko is not in $kernel (compressed modules are not handled)" >&2
        exit 1
    fi
    cp "$found" modules/
done
printf '%s\n' "${modules[@]}" >modules/order
rm -rf download unpacked
echo "$kernel" >ready
