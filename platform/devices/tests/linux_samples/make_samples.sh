#!/usr/bin/env bash
# Writes the sysfs sample tree that the hardware backend's tests read. The tree is our own, made
# by hand in the layout the kernel gives these folders (no device was recorded): SCSI devices
# behind class/scsi_generic, USB devices under bus/usb/devices with their raw descriptors.
# Run it from this folder after changing it, and commit what it writes.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf sysfs
root=sysfs

# scsi_device <sg node> <H:C:T:L> <type> <vendor> <model> <rev> [<block> <removable>]
scsi_device() {
  local dev=$root/devices/scsi/$2
  mkdir -p "$dev" "$root/class/scsi_generic/$1"
  echo "$3" > "$dev/type"
  printf '%-8s\n' "$4" > "$dev/vendor"   # INQUIRY texts, space-padded as sysfs shows them
  printf '%-16s\n' "$5" > "$dev/model"
  printf '%-4s\n' "$6" > "$dev/rev"
  if [ $# -ge 8 ]; then
    mkdir -p "$dev/block/$7"
    echo "$8" > "$dev/block/$7/removable"
  fi
  ln -s "../../../devices/scsi/$2" "$root/class/scsi_generic/$1/device"
}

scsi_device sg0 0:0:0:0 0 ATA "Samsung SSD 870" 1B6Q sda 0   # the system disk: fixed
scsi_device sg1 4:0:0:0 0 "JTAG Ves" "k ARC Probe" 1.00 sdb 1  # the probe as a removable disk
scsi_device sg10 4:0:0:1 0 Generic "SD Card Reader" 1.01 sdc 1  # second unit of the same target
scsi_device sg2 5:0:0:0 5 FINGER "Module CD" 1.00            # the module as a CD-ROM
scsi_device sg3 2:0:0:0 5 HL-DT-ST "DVDRAM GH24NSD1" LG00    # CD-ROM, lowest address
scsi_device sg4 3:0:0:0 1 HP "Ultrium 5-SCSI" Z6ED           # tape: no drive

# usb_device <port path> <devnum> <config value> <idVendor> <idProduct> <descriptor hex> [<serial>]
usb_device() {
  local dev=$root/bus/usb/devices/$1
  mkdir -p "$dev"
  echo "$2" > "$dev/devnum"
  echo "$3" > "$dev/bConfigurationValue"
  echo "$4" > "$dev/idVendor"
  echo "$5" > "$dev/idProduct"
  echo "$6" | xxd -r -p > "$dev/descriptors"
  if [ $# -ge 7 ]; then echo "$7" > "$dev/serial"; fi
}

# The module: the firmware's own device and configuration descriptors.
module_device="12 01 1001 00 00 00 40 417a 0101 0000 00 00 00 01"
module_config="09 02 2000 01 01 00 a0 64"\
" 09 04 00 00 02 00 00 ff 00"\
" 07 05 81 02 4000 00"\
" 07 05 01 02 4000 00"
usb_device 1-2 5 1 7a41 0101 "$module_device $module_config"

# The probe in its USB personality: vendor interface with an interrupt IN before the bulk pair.
probe_device="12 01 0002 00 00 00 40 6a0b 4653 0100 01 02 03 01"
probe_config="09 02 2700 01 01 00 80 32"\
" 09 04 00 00 03 ff 00 00 00"\
" 07 05 83 03 0800 0a"\
" 07 05 02 02 0002 00"\
" 07 05 82 02 0002 00"
usb_device 1-3.1 7 1 0b6a 5346 "$probe_device $probe_config" "VK-0042#A"

# The probe in its drive personality: a mass-storage interface only. Not a bulk-driver device.
storage_config="09 02 2000 01 01 00 80 32"\
" 09 04 00 00 02 08 06 50 00"\
" 07 05 81 02 0002 00"\
" 07 05 02 02 0002 00"
usb_device 1-3.2 8 1 0b6a 5346 "$probe_device $storage_config" "VK-0043"

# A second module whose descriptors are cut short (the configuration announces 32 bytes).
usb_device 2-1 3 1 7a41 0101 "$module_device 09 02 2000 01 01 00 a0 64 09 04 00 00"

# A keyboard: no class of ours.
usb_device 1-4 9 1 046d c31c "12 01 1001 00 00 00 08 6d04 1cc3 6400 01 02 00 01 09 02 2200 01 01 00 a0 31 09 04 00 00 01 03 01 01 00 09 21 1001 00 01 22 4100 07 05 81 03 0800 0a"

# The root hub and an interface folder: names that are no device's port path.
usb_device usb1 1 1 1d6b 0002 "12 01 0002 09 00 01 40 6b1d 0200 0606 03 02 01 01"
mkdir -p "$root/bus/usb/devices/1-2:1.0"
echo 00 > "$root/bus/usb/devices/1-2:1.0/bInterfaceNumber"
