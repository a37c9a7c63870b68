#!/usr/bin/env bash
# Writes a starter TELVIS.SET to the file named by $1: port 1, beep on, every mode in its
# first state, the waveform/vector group shown, the three levels at 128. The record is the 22
# fields as little-endian signed 16-bit numbers, in record order (44 bytes).
set -euo pipefail
out=${1:?usage: starter-settings.sh FILE}
fields=(
  128 128 128  # GRAT_LEVEL SHIFT_LEVEL PHASE_LEVEL
  1 1          # PORT_NUMBER BEEP_STATE
  1 1 2        # SYN_STATE CALIB_STATE FORMAT_SELECT
  1 1 1        # WFM_VECT_STATE TOP_BTM_STATE HALF_STATE
  1 1 1 1 1    # MIX FILTER VERT_GAIN SWEEP PHASE_GAIN
  1 1 1 1 1 1  # PERSISTANCE PPM_VU PAL_SW AUDIO ON_OFF IN_AB
)
: > "$out"
for v in "${fields[@]}"; do
  printf "\\$(printf '%03o' $((v & 255)))\\$(printf '%03o' $(((v >> 8) & 255)))" >> "$out"
done
