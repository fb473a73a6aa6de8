#!/usr/bin/env bash
# Sets up, builds and runs a demo on the bundled simulators (no hardware).
# It runs only what exists and says so plainly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh dev
root=$(pwd)
bin=$root/build/dev/bin
work=$(mktemp -d /tmp/kelm-demo.XXXXXX)
export KELM_REGISTRY_DIR=$work/registry XDG_STATE_HOME=$work/state \
       XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$KELM_REGISTRY_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

shown=()
missing=()
step() { printf '\n== %s\n' "$*"; }
have() { [ -x "$bin/$1" ]; }
# Waits until a file exists (a simulator's pty link, a listening socket).
wait_for() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }

if have kelmreg; then
  step "Registry: settings written and read back with kelmreg"
  "$bin/kelmreg" add 'HKCU\Software\Kelm\Demo' /v Speed /t REG_DWORD /d 9600 /f
  "$bin/kelmreg" add 'HKCU\Software\Kelm\Demo' /v Name /t REG_SZ /d 'Линия 1' /f
  "$bin/kelmreg" query 'HKCU\Software\Kelm\Demo'
  shown+=("registry (kelmreg)")
else
  missing+=("kelmreg")
fi

if have kelm-sim && have filelink; then
  step "Controller: filelink against the simulated controller on TCP port 1200"
  address=127.0.0.$((RANDOM % 200 + 20))
  mkdir -p "$work/plc" "$work/pc"
  printf 'DEMO CONFIGURATION\r\n' >"$work/plc/DEFAULT.PRG"
  "$bin/kelm-sim" controller --tcp "$address" --folder "$work/plc" >"$work/controller.log" 2>&1 &
  pids+=($!)
  sleep 0.5
  printf 'Привет, контроллер\n' >"$work/pc/hello.txt"
  (cd "$work/pc" &&
    "$bin/filelink" "/TCP$address" /info &&
    "$bin/filelink" "/TCP$address" /put hello.txt &&
    "$bin/filelink" "/TCP$address" /dir &&
    rm hello.txt &&
    "$bin/filelink" "/TCP$address" /get hello.txt &&
    echo "read back: $(cat hello.txt)" &&
    "$bin/filelink" "/TCP$address" /del hello.txt)
  shown+=("filelink against the controller simulator")
else
  missing+=("filelink/controller simulator")
fi

if have kelm-sim && command -v mbpoll >/dev/null; then
  step "Modbus: mbpoll (an independent master) reads our Modbus RTU slave simulator"
  "$bin/kelm-sim" modbus --proto rtu --slave 1 --link "$work/com2" >"$work/modbus.log" 2>&1 &
  pids+=($!)
  wait_for "$work/com2"
  mbpoll -m rtu -a 1 -b 115200 -P none -t 4 -r 1 -c 5 -1 "$work/com2" || true
  shown+=("Modbus slave simulator read by mbpoll")
else
  missing+=("Modbus simulator")
fi

if have kelm-sim && have rs485opc && have kelm-opc && have kelmreg; then
  step "RS-485: rs485opc polls simulated instruments and serves them over OPC UA"
  "$bin/kelm-sim" rs485 --link "$work/com1" 'dev=0@16,13@40&live=1' >"$work/rs485sim.log" 2>&1 &
  pids+=($!)
  wait_for "$work/com1"
  key='HKCU\Software\Kelm\rs485opc\Line0'
  # COM1: 115200 baud, automatic converter, 200 ms poll period, a TRM-type
  # instrument (type 0) at address 16 and a type-13 instrument at address 40.
  for setting in Used=1 Speed=8 Auto485=1 Period=200 DevType0=0 AdrType0=0 Adr0=16 \
                 DevType1=13 AdrType1=0 Adr1=40; do
    "$bin/kelmreg" add "$key" /v "${setting%%=*}" /t REG_DWORD /d "${setting#*=}" /f >/dev/null
  done
  port=$((20000 + RANDOM % 20000))
  KELM_SERIAL_PORTS="COM1=$work/com1" "$bin/rs485opc" -Embedding --headless --port "$port" \
    >"$work/rs485opc.log" 2>&1 &
  server=$!
  pids+=($server)
  sleep 1
  device='Com1/DV101(8bit adr=16)'
  echo "kelm-opc watch opc.tcp://127.0.0.1:$port (4 s):"
  "$bin/kelm-opc" watch "opc.tcp://127.0.0.1:$port" "Status/active" \
    "$device/SensorParams1/in.SH" "$device/LogicalDevice1/C.SP" -i 250 -t 4
  # The last client left: the server ends by itself.
  wait "$server" && echo "rs485opc ended when its last client left."
  shown+=("rs485opc serving live values from the RS-485 simulator over OPC UA")
else
  missing+=("rs485opc/RS-485 simulator")
fi

if have kelm-sim && have mbopc && have kelm-opc && have kelmreg; then
  step "Modbus: mbopc polls two simulated Modbus ASCII slaves and serves them over OPC UA"
  "$bin/kelm-sim" modbus --proto ascii --slave 1 --slave 2 --delay 0 --link "$work/com3" \
    >"$work/mbsim.log" 2>&1 &
  pids+=($!)
  wait_for "$work/com3"
  # The configuration tree in its registry form: COM3 at 115200 baud with
  # slave 1 (a read/write holding register and an input register) and
  # slave 2 (a 32-bit value in holding registers 10 and 11).
  node() { printf '"type"="%s"\r\n"name"="%s"\r\n"chCnt"=dword:%08x\r\n' "$1" "$2" "$3"; }
  device() { printf '"address"=dword:%08x\r\n"proto"=dword:00000001\r\n"delay"=dword:00000000\r\n"retries"=dword:00000001\r\n"answerTimeout"=dword:000000c8\r\n' "$1"; }
  # dtype, readFunc, readOffset, writeFunc (8 hex digits; ffffffff: none)
  variable() {
    printf '"dtype"=dword:%08x\r\n"readFunc"=dword:%08x\r\n"readOffset"=dword:%08x\r\n' "$1" "$2" "$3"
    printf '"writeFunc"=dword:%s\r\n"writeOffset"=dword:%08x\r\n"sgn"=dword:00000001\r\n' "$4" "$3"
    printf '"order"=dword:00000001\r\n"datalength"=dword:00000000\r\n"statusFunc"=dword:ffffffff\r\n'
    printf '"statusType"=dword:00000002\r\n"statusOffset"=dword:00000000\r\n"statusOrder"=dword:00000001\r\n'
  }
  cfg='HKEY_CURRENT_USER\SOFTWARE\KELM\DAV-OzeDiz\configuration'
  {
    printf 'REGEDIT4\r\n\r\n[%s]\r\n"chCnt"=dword:00000001\r\n\r\n' "$cfg"
    printf '[%s\\0]\r\n' "$cfg"; node serPort COM3 2
    printf '"baud"=dword:0001c200\r\n"period"=dword:000000c8\r\n\r\n'
    printf '[%s\\0\\0]\r\n' "$cfg"; node modbusDevice dev1 2; device 1; printf '\r\n'
    printf '[%s\\0\\0\\0]\r\n' "$cfg"; node modbusVariable counter 0; variable 2 3 5 00000006; printf '\r\n'
    printf '[%s\\0\\0\\1]\r\n' "$cfg"; node modbusVariable input 0; variable 2 4 7 ffffffff; printf '\r\n'
    printf '[%s\\0\\1]\r\n' "$cfg"; node modbusDevice dev2 1; device 2; printf '\r\n'
    printf '[%s\\0\\1\\0]\r\n' "$cfg"; node modbusVariable total 0; variable 3 3 10 ffffffff
  } >"$work/mbopc.reg"
  "$bin/kelmreg" import "$work/mbopc.reg" >/dev/null
  port=$((20000 + RANDOM % 20000))
  url="opc.tcp://127.0.0.1:$port"
  KELM_SERIAL_PORTS="COM3=$work/com3" "$bin/mbopc" -Embedding --headless --port "$port" \
    >"$work/mbopc.log" 2>&1 &
  server=$!
  pids+=($server)
  sleep 1
  echo "kelm-opc watch $url (5 s), and a second client writes COM3/dev1/counter = 1234:"
  "$bin/kelm-opc" watch "$url" Status/active COM3/dev1/counter COM3/dev1/input COM3/dev2/total \
    -i 250 -t 5 &
  watcher=$!
  sleep 2
  "$bin/kelm-opc" write "$url" COM3/dev1/counter 1234
  wait "$watcher"
  wait "$server" && echo "mbopc ended when its last client left."
  shown+=("mbopc serving two simulated Modbus ASCII slaves over OPC UA")
else
  missing+=("mbopc/Modbus simulator")
fi

echo
echo "Demo done. Shown: $(IFS=,; echo "${shown[*]:-nothing}")."
((${#missing[@]} == 0)) || echo "Not built yet, so not shown: ${missing[*]}."
echo "Not shown yet: rs232opc, CfgStudio, FwUpdate and launch (not built yet)."
